// CheckErrorCode: a negative code of the stack raised as the exception class that stands for it.
#include "errors/CommErrors.h"
#include "platform/vcl/Component.h"

namespace {

// Each row stores a plain function pointer, so one array can raise many different exception types;
// Raise<E> builds E from the code and throws, and never returns.
template <class E>
void Raise(int32_t code) {
  throw E(code);
}

// Every negative code that has an exception class of its own.
struct CodeClass {
  // The negative code the row answers to, matched exactly.
  int32_t code;
  void (*raise)(int32_t code);
};

// Turns each (Name, code) pair of the TAPI_EXCEPTIONS list into a row shaped like the hand-written
// ones; it is undefined again right after the table.
#define TAPI_CODE_CLASS(Name, code) {code, Raise<Name>},

// Several codes share one class (EProtocol, EInternal). Because the search stops at the first row
// whose code matches, a code listed twice would only ever raise its first class.
const CodeClass CodeClasses[] = {
    {ecBadArgument, Raise<EBadArgument>},
    {ecGotQuitMsg, Raise<EGotQuitMsg>},
    {ecBufferTooBig, Raise<EBufferTooBig>},
    {ecPortNotAssigned, Raise<EPortNotAssigned>},
    {ecInternal, Raise<EInternal>},
    {ecModemNotAssigned, Raise<EModemNotAssigned>},
    {ecPhonebookNotAssigned, Raise<EPhonebookNotAssigned>},
    {ecCannotUseWithWinSock, Raise<ECannotUseWithWinSock>},

    {ecBadId, Raise<EBadId>},
    {ecBaudRate, Raise<EBaudRate>},
    {ecByteSize, Raise<EByteSize>},
    {ecDefault, Raise<EDefault>},
    {ecHardware, Raise<EHardware>},
    {ecMemory, Raise<EMemory>},
    {ecCommNotOpen, Raise<ECommNotOpen>},
    {ecAlreadyOpen, Raise<EAlreadyOpen>},
    {ecNoHandles, Raise<ENoHandles>},
    {ecNoTimers, Raise<ENoTimers>},
    {ecNoPortSelected, Raise<ENoPortSelected>},
    {ecNotOpenedByTapi, Raise<ENotOpenedByTapi>},

    {ecNullApi, Raise<ENullApi>},
    {ecRegisterHandlerFailed, Raise<ERegisterHandlerFailed>},
    {ecPutBlockFail, Raise<EPutBlockFail>},
    {ecGetBlockFail, Raise<EGetBlockFail>},
    {ecOutputBufferTooSmall, Raise<EOutputBufferTooSmall>},
    {ecBufferIsEmpty, Raise<EBufferIsEmpty>},
    {ecTracingNotEnabled, Raise<ETracingNotEnabled>},
    {ecLoggingNotEnabled, Raise<ELoggingNotEnabled>},
    {ecBaseAddressNotSet, Raise<EBaseAddressNotSet>},

    {ecModemNotStarted, Raise<EModemNotStarted>},
    {ecModemBusy, Raise<EModemBusy>},
    {ecModemNotDialing, Raise<EModemNotDialing>},
    {ecNotDialing, Raise<ENotDialing>},
    {ecAlreadyDialing, Raise<EAlreadyDialing>},
    {ecModemNotResponding, Raise<EModemNotResponding>},
    {ecModemRejectedCommand, Raise<EModemRejectedCommand>},
    {ecModemStatusMismatch, Raise<EModemStatusMismatch>},

    {ecTriggerTooLong, Raise<ETriggerTooLong>},
    {ecBadTriggerHandle, Raise<EBadTriggerHandle>},

    {ecCancelRequested, Raise<EProtocol>},
    {ecCantOpenTransferFile, Raise<EProtocol>},
    {ecTransferWriteFailed, Raise<EProtocol>},

    {ecKeyTooLong, Raise<EKeyTooLong>},
    {ecDataTooLarge, Raise<EDataTooLarge>},
    {ecIniInternal, Raise<EInternal>},
    {ecIniWrite, Raise<EIniWrite>},
    {ecIniRead, Raise<EIniRead>},
    {ecIniNotOpen, Raise<EInternal>},
    {ecRecordExists, Raise<ERecordExists>},
    {ecRecordNotFound, Raise<ERecordNotFound>},
    {ecDatabaseFull, Raise<EDatabaseFull>},
    {ecDatabaseEmpty, Raise<EDatabaseEmpty>},
    {ecDatabaseCorrupt, Raise<EInternal>},
    {ecBadFieldList, Raise<EBadFieldList>},
    {ecBadFieldForIndex, Raise<EBadFieldForIndex>},

    {ecFaxBadFormat, Raise<EFaxBadFormat>},
    {ecBadGraphicsFormat, Raise<EBadGraphicsFormat>},
    {ecConvertAbort, Raise<EConvertAbort>},
    {ecUnpackAbort, Raise<EUnpackAbort>},
    {ecCantMakeBitmap, Raise<ECantMakeBitmap>},
    {ecInvalidPageNumber, Raise<EInvalidPageNumber>},
    {ecFaxBadMachine, Raise<EFaxBadMachine>},
    {ecFaxBadModemResult, Raise<EFaxBadModemResult>},
    {ecFaxTrainError, Raise<EFaxTrainError>},
    {ecFaxInitError, Raise<EFaxInitError>},
    {ecFaxBusy, Raise<EFaxBusy>},
    {ecFaxVoiceCall, Raise<EFaxVoiceCall>},
    {ecFaxDataCall, Raise<EFaxDataCall>},
    {ecFaxNoDialTone, Raise<EFaxNoDialTone>},
    {ecFaxNoCarrier, Raise<EFaxNoCarrier>},
    {ecFaxSessionError, Raise<EFaxSessionError>},
    {ecFaxPageError, Raise<EFaxPageError>},

    TAPI_EXCEPTIONS(TAPI_CODE_CLASS)

    {ecRasLoadFail, Raise<ERasLoadFail>},
};

#undef TAPI_CODE_CLASS

}  // namespace

int32_t CheckErrorCode(vcl::TComponent* component, int32_t code) {
  // Zero and positive results pass through untouched, so callers can wrap any call's return value
  // in this function.
  if (code >= 0) return code;
  // A component that is still being loaded from its stored settings gets
  // the code back instead of an exception.
  if (component && component->IsLoading()) return code;

  // The file-error range is tested before the table, so rows for codes in this range are never
  // consulted. For example, -5 becomes vcl::EInOutError with ErrorCode 5.
  if (code >= ecFirstFileError && code <= ecLastFileError) {
    std::string text = ErrorCodeText(code);
    // The out-of-memory code is the one file-range code that gets the platform's own memory
    // exception instead of EInOutError.
    if (code == ecOutOfMemory) throw vcl::EOutOfMemory(std::move(text));
    throw vcl::EInOutError(std::move(text), -code);
  }
  // This is a linear search. The first matching row's raise throws, which ends both the loop and
  // the function.
  for (const CodeClass& entry : CodeClasses) {
    if (entry.code == code) entry.raise(code);
  }
  // This is reached only when no row matches. The string constructor leaves ErrorCode at 0, so the
  // original code is lost to the catcher.
  throw ECommException(std::string("Comm exception"));
}
