/*
 * Gives each failure of the stack its own exception class, so that a caller can catch one failure,
 * a whole category, or every one of them through ECommException, which derives from
 * vcl::Exception. COMM_EXCEPTION_CLASS makes each class an empty subclass that inherits its base's
 * two constructors, so any of them is raised either with a code or with a message. The categories
 * carry the names of the code blocks in ErrorCodes.h, such as general, opening a port, device
 * layer, modem and fax. The telephony classes come from the TAPI_EXCEPTIONS list; the local macro
 * drops each entry's code argument, so every one becomes a plain subclass of ETapi.
 */
#pragma once
// The exception tree of the communications stack. Every class carries the
// code it was raised for in ErrorCode; none adds anything else.

#include <cstdint>
#include <string>

#include "errors/TapiExceptions.h"
#include "platform/vcl/Exceptions.h"

// The root of the tree: a handler for it catches every class below, since each has it as a direct
// or indirect base. Both constructors are explicit, so an integer or a string never turns into an
// exception by implicit conversion; a caller passes either a code such as ecModemBusy (-4002) or a
// finished message.
class ECommException : public vcl::Exception {
public:
  // ErrorCode is the code as given (sign kept); the message is its text.
  explicit ECommException(int32_t code);
  // ErrorCode is 0; the message is the given text.
  explicit ECommException(const std::string& message);

  // Public, so a handler reads it to tell one failure from another within a category. It is 0 for
  // an exception built from a message, so a zero here says only that no code was given, not which
  // failure occurred.
  int32_t ErrorCode;
};

// A class that only names a kind of failure.
#define COMM_EXCEPTION_CLASS(Name, Base) \
  class Name : public Base {             \
  public:                                \
    using Base::Base;                    \
  };

// Categories.
COMM_EXCEPTION_CLASS(EGeneral, ECommException)
COMM_EXCEPTION_CLASS(EOpenComm, ECommException)
COMM_EXCEPTION_CLASS(ESerialIO, ECommException)
COMM_EXCEPTION_CLASS(EModem, ECommException)
COMM_EXCEPTION_CLASS(ETrigger, ECommException)
COMM_EXCEPTION_CLASS(EPacket, ECommException)
COMM_EXCEPTION_CLASS(EProtocol, ECommException)
COMM_EXCEPTION_CLASS(EINI, ECommException)
COMM_EXCEPTION_CLASS(EFax, ECommException)
COMM_EXCEPTION_CLASS(ETapi, ECommException)
COMM_EXCEPTION_CLASS(ERas, ECommException)

// General.
COMM_EXCEPTION_CLASS(EBadArgument, EGeneral)
COMM_EXCEPTION_CLASS(EGotQuitMsg, EGeneral)
COMM_EXCEPTION_CLASS(EBufferTooBig, EGeneral)
COMM_EXCEPTION_CLASS(EPortNotAssigned, EGeneral)
COMM_EXCEPTION_CLASS(EInternal, EGeneral)
COMM_EXCEPTION_CLASS(EModemNotAssigned, EGeneral)
COMM_EXCEPTION_CLASS(EPhonebookNotAssigned, EGeneral)
COMM_EXCEPTION_CLASS(ECannotUseWithWinSock, EGeneral)

// Opening a port.
COMM_EXCEPTION_CLASS(EBadId, EOpenComm)
COMM_EXCEPTION_CLASS(EBaudRate, EOpenComm)
COMM_EXCEPTION_CLASS(EByteSize, EOpenComm)
COMM_EXCEPTION_CLASS(EDefault, EOpenComm)
COMM_EXCEPTION_CLASS(EHardware, EOpenComm)
COMM_EXCEPTION_CLASS(EMemory, EOpenComm)
COMM_EXCEPTION_CLASS(ECommNotOpen, EOpenComm)
COMM_EXCEPTION_CLASS(EAlreadyOpen, EOpenComm)
COMM_EXCEPTION_CLASS(ENoHandles, EOpenComm)
COMM_EXCEPTION_CLASS(ENoTimers, EOpenComm)
COMM_EXCEPTION_CLASS(ENoPortSelected, EOpenComm)
COMM_EXCEPTION_CLASS(ENotOpenedByTapi, EOpenComm)

// Device layer, buffers, log and trace.
COMM_EXCEPTION_CLASS(ENullApi, ESerialIO)
COMM_EXCEPTION_CLASS(ERegisterHandlerFailed, ESerialIO)
COMM_EXCEPTION_CLASS(EPutBlockFail, ESerialIO)
COMM_EXCEPTION_CLASS(EGetBlockFail, ESerialIO)
COMM_EXCEPTION_CLASS(EOutputBufferTooSmall, ESerialIO)
COMM_EXCEPTION_CLASS(EBufferIsEmpty, ESerialIO)
COMM_EXCEPTION_CLASS(ETracingNotEnabled, ESerialIO)
COMM_EXCEPTION_CLASS(ELoggingNotEnabled, ESerialIO)
COMM_EXCEPTION_CLASS(EBaseAddressNotSet, ESerialIO)

// Modem.
COMM_EXCEPTION_CLASS(EModemNotStarted, EModem)
COMM_EXCEPTION_CLASS(EModemBusy, EModem)
COMM_EXCEPTION_CLASS(EModemNotDialing, EModem)
COMM_EXCEPTION_CLASS(ENotDialing, EModem)
COMM_EXCEPTION_CLASS(EAlreadyDialing, EModem)
COMM_EXCEPTION_CLASS(EModemNotResponding, EModem)
COMM_EXCEPTION_CLASS(EModemRejectedCommand, EModem)
COMM_EXCEPTION_CLASS(EModemStatusMismatch, EModem)

// Triggers.
COMM_EXCEPTION_CLASS(ETriggerTooLong, ETrigger)
COMM_EXCEPTION_CLASS(EBadTriggerHandle, ETrigger)

// Data packets raise this one themselves, with codes -5501 to -5505.
COMM_EXCEPTION_CLASS(EInvalidProperty, EPacket)

// Settings database.
COMM_EXCEPTION_CLASS(EKeyTooLong, EINI)
COMM_EXCEPTION_CLASS(EDataTooLarge, EINI)
COMM_EXCEPTION_CLASS(EIniWrite, EINI)
COMM_EXCEPTION_CLASS(EIniRead, EINI)
COMM_EXCEPTION_CLASS(ERecordExists, EINI)
COMM_EXCEPTION_CLASS(ERecordNotFound, EINI)
COMM_EXCEPTION_CLASS(EDatabaseFull, EINI)
COMM_EXCEPTION_CLASS(EDatabaseEmpty, EINI)
COMM_EXCEPTION_CLASS(EBadFieldList, EINI)
COMM_EXCEPTION_CLASS(EBadFieldForIndex, EINI)

// Fax.
COMM_EXCEPTION_CLASS(EFaxBadFormat, EFax)
COMM_EXCEPTION_CLASS(EBadGraphicsFormat, EFax)
COMM_EXCEPTION_CLASS(EConvertAbort, EFax)
COMM_EXCEPTION_CLASS(EUnpackAbort, EFax)
COMM_EXCEPTION_CLASS(ECantMakeBitmap, EFax)
COMM_EXCEPTION_CLASS(EInvalidPageNumber, EFax)
COMM_EXCEPTION_CLASS(EFaxBadMachine, EFax)
COMM_EXCEPTION_CLASS(EFaxBadModemResult, EFax)
COMM_EXCEPTION_CLASS(EFaxTrainError, EFax)
COMM_EXCEPTION_CLASS(EFaxInitError, EFax)
COMM_EXCEPTION_CLASS(EFaxBusy, EFax)
COMM_EXCEPTION_CLASS(EFaxVoiceCall, EFax)
COMM_EXCEPTION_CLASS(EFaxDataCall, EFax)
COMM_EXCEPTION_CLASS(EFaxNoDialTone, EFax)
COMM_EXCEPTION_CLASS(EFaxNoCarrier, EFax)
COMM_EXCEPTION_CLASS(EFaxSessionError, EFax)
COMM_EXCEPTION_CLASS(EFaxPageError, EFax)

// Telephony.
#define TAPI_EXCEPTION_CLASS(Name, code) COMM_EXCEPTION_CLASS(Name, ETapi)
TAPI_EXCEPTIONS(TAPI_EXCEPTION_CLASS)
#undef TAPI_EXCEPTION_CLASS

// Remote access.
COMM_EXCEPTION_CLASS(ERasLoadFail, ERas)
