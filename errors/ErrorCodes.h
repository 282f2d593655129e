/*
 * Declares the stack's error codes as compile-time int32_t constants, with success alone at zero.
 * Each subsystem has its own block, numbered from its own thousand: general from -1001, opening a
 * port from -2001, device layer from -3001, modem from -4001, triggers from -5001, packets from
 * -5501, settings from -7001 and fax from -8001. Codes such as ecModemBusy have an exception class
 * in CommExceptions.h of the same name without the ec prefix, under the category of the same
 * block.
 */
#pragma once
// The stack's error codes. Negative codes are failures of the stack itself;
// the magnitude of a code is the id of its text in the error string table.
// The socket layer's own failures are positive (9002 to 9007), like the
// socket library's error numbers (10004 to 11004) that it passes on.

#include <cstdint>

// The only code meaning success, and the same value that ECommException stores when it is built
// from a message alone.
constexpr int32_t ecOK = 0;

// File system, numbered like the run-time input/output errors.
constexpr int32_t ecFileNotFound = -2;
constexpr int32_t ecPathNotFound = -3;
constexpr int32_t ecTooManyFiles = -4;
constexpr int32_t ecFileAccessDenied = -5;
constexpr int32_t ecInvalidFileHandle = -6;
constexpr int32_t ecOutOfMemory = -8;
constexpr int32_t ecInvalidDrive = -15;
constexpr int32_t ecNoMoreFiles = -18;
constexpr int32_t ecReadBeyondEof = -100;
constexpr int32_t ecDiskFull = -101;
constexpr int32_t ecNotAssigned = -102;
constexpr int32_t ecNotOpen = -103;
constexpr int32_t ecNotOpenInput = -104;
constexpr int32_t ecNotOpenOutput = -105;
constexpr int32_t ecWriteProtected = -150;
constexpr int32_t ecUnknownUnit = -151;
constexpr int32_t ecDriveNotReady = -152;
constexpr int32_t ecUnknownCommand = -153;
constexpr int32_t ecDataError = -154;
constexpr int32_t ecBadRequestLength = -155;
constexpr int32_t ecSeekError = -156;
constexpr int32_t ecUnknownMedia = -157;
constexpr int32_t ecSectorNotFound = -158;
constexpr int32_t ecOutOfPaper = -159;
constexpr int32_t ecDeviceWrite = -160;
constexpr int32_t ecDeviceRead = -161;
constexpr int32_t ecGeneralFailure = -162;
// ecFirstFileError is the most negative file-system code and ecLastFileError the least negative,
// so a code c is in that block when ecFirstFileError <= c && c <= ecLastFileError; for example,
// -152 is in it and -1001 is not.
constexpr int32_t ecFirstFileError = ecGeneralFailure;  // the file-system range
constexpr int32_t ecLastFileError = ecFileNotFound;

// General.
constexpr int32_t ecBadHandle = -1001;
// ErrorCodeText keeps the low 16 bits read as signed and takes their magnitude, so -1002 gives
// text id 1002. Every code in this file lies within the signed 16-bit range, so none loses its id
// that way.
constexpr int32_t ecBadArgument = -1002;
constexpr int32_t ecGotQuitMsg = -1003;
constexpr int32_t ecBufferTooBig = -1004;
constexpr int32_t ecPortNotAssigned = -1005;
constexpr int32_t ecInternal = -1006;
constexpr int32_t ecModemNotAssigned = -1007;
constexpr int32_t ecPhonebookNotAssigned = -1008;
constexpr int32_t ecCannotUseWithWinSock = -1009;

// Opening a port.
constexpr int32_t ecBadId = -2001;
constexpr int32_t ecBaudRate = -2002;
constexpr int32_t ecByteSize = -2003;
constexpr int32_t ecDefault = -2004;
constexpr int32_t ecHardware = -2005;
constexpr int32_t ecMemory = -2006;
constexpr int32_t ecCommNotOpen = -2007;
constexpr int32_t ecAlreadyOpen = -2008;
constexpr int32_t ecNoHandles = -2009;
constexpr int32_t ecNoTimers = -2010;
constexpr int32_t ecNoPortSelected = -2011;
constexpr int32_t ecNotOpenedByTapi = -2012;

// Device layer, buffers, log and trace.
constexpr int32_t ecNullApi = -3001;
// Unlike the rest of this block, it has no exception class named after it in CommExceptions.h.
constexpr int32_t ecNotSupported = -3002;
constexpr int32_t ecRegisterHandlerFailed = -3003;
constexpr int32_t ecPutBlockFail = -3004;
constexpr int32_t ecGetBlockFail = -3005;
constexpr int32_t ecOutputBufferTooSmall = -3006;
constexpr int32_t ecBufferIsEmpty = -3007;
constexpr int32_t ecTracingNotEnabled = -3008;
constexpr int32_t ecLoggingNotEnabled = -3009;
constexpr int32_t ecBaseAddressNotSet = -3010;

// Modem.
constexpr int32_t ecModemNotStarted = -4001;
constexpr int32_t ecModemBusy = -4002;
constexpr int32_t ecModemNotDialing = -4003;
constexpr int32_t ecNotDialing = -4004;
constexpr int32_t ecAlreadyDialing = -4005;
constexpr int32_t ecModemNotResponding = -4006;
constexpr int32_t ecModemRejectedCommand = -4007;
constexpr int32_t ecModemStatusMismatch = -4008;

// Triggers.
constexpr int32_t ecNoMoreTriggers = -5001;
constexpr int32_t ecTriggerTooLong = -5002;
constexpr int32_t ecBadTriggerHandle = -5003;

// Data packets.
constexpr int32_t ecStartStringEmpty = -5501;
constexpr int32_t ecPacketTooSmall = -5502;
constexpr int32_t ecNoEndCharCount = -5503;
constexpr int32_t ecEmptyEndString = -5504;
constexpr int32_t ecZeroSizePacket = -5505;
// Lies outside -5501 to -5505, the codes that CommExceptions.h names for data packets raising
// EInvalidProperty.
constexpr int32_t ecPacketTooLong = -5506;

// File transfer protocols.
constexpr int32_t ecCancelRequested = -6006;
constexpr int32_t ecCantOpenTransferFile = -6008;
constexpr int32_t ecTransferWriteFailed = -6009;

// Settings database.
constexpr int32_t ecKeyTooLong = -7001;
constexpr int32_t ecDataTooLarge = -7002;
// ecIniInternal, ecIniNotOpen and ecDatabaseCorrupt have no classes named after them, unlike the
// rest of this block.
constexpr int32_t ecIniInternal = -7003;
constexpr int32_t ecIniWrite = -7004;
constexpr int32_t ecIniRead = -7005;
constexpr int32_t ecIniNotOpen = -7006;
constexpr int32_t ecRecordExists = -7007;
constexpr int32_t ecRecordNotFound = -7008;
constexpr int32_t ecDatabaseFull = -7010;
constexpr int32_t ecDatabaseEmpty = -7011;
constexpr int32_t ecDatabaseCorrupt = -7012;
constexpr int32_t ecBadFieldList = -7013;
constexpr int32_t ecBadFieldForIndex = -7014;

// Fax.
constexpr int32_t ecFaxBadFormat = -8001;
constexpr int32_t ecBadGraphicsFormat = -8002;
constexpr int32_t ecConvertAbort = -8003;
constexpr int32_t ecUnpackAbort = -8004;
constexpr int32_t ecCantMakeBitmap = -8005;
constexpr int32_t ecInvalidPageNumber = -8053;
constexpr int32_t ecFaxBadMachine = -8060;
constexpr int32_t ecFaxBadModemResult = -8061;
constexpr int32_t ecFaxTrainError = -8062;
constexpr int32_t ecFaxInitError = -8063;
constexpr int32_t ecFaxBusy = -8064;
constexpr int32_t ecFaxVoiceCall = -8065;
constexpr int32_t ecFaxDataCall = -8066;
constexpr int32_t ecFaxNoDialTone = -8067;
constexpr int32_t ecFaxNoCarrier = -8068;
constexpr int32_t ecFaxSessionError = -8069;
constexpr int32_t ecFaxPageError = -8070;

// Remote access (the telephony codes are listed with their classes in
// TapiExceptions.h).
constexpr int32_t ecRasLoadFail = -13980;

// Socket layer (positive, carried by the socket exception).
constexpr int32_t ecWsLoadError = 9002;
// ErrorCodeText uses these unchanged as text ids, since their low 16 bits are themselves.
constexpr int32_t ecWsVersionError = 9003;
constexpr int32_t ecWsNotInitialized = 9004;
constexpr int32_t ecWsInvalidPort = 9005;
constexpr int32_t ecWsSocketConnected = 9006;
constexpr int32_t ecWsCannotResolve = 9007;
