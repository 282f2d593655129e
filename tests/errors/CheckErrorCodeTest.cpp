// CheckErrorCode: which exception each code raises, and when nothing is
// raised.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <typeinfo>

#include "errors/CommErrors.h"
#include "platform/vcl/Component.h"

namespace {

template <class Category>
bool IsA(const ECommException& e) {
  // IsA tells whether an exception is of the category by a dynamic_cast of its address. A class
  // counts as its own category, so rows such as -6006 pass with IsA<EProtocol>. Each instantiation
  // decays to the plain function pointer a Mapping row holds.
  return dynamic_cast<const Category*>(&e) != nullptr;
}

// Each row of the table is a code, the exact class it must raise, and a check of the category that
// class belongs to. The exact class is compared by typeid, so a subclass of the expected class
// would not pass.
struct Mapping {
  int32_t code;
  // A reference is enough, because typeid yields objects that live for the whole program.
  const std::type_info& type;
  bool (*inCategory)(const ECommException&);
};

// Every code with a class of its own (the telephony list is checked at its
// ends and around its gaps).
const Mapping Mappings[] = {
    {-1002, typeid(EBadArgument), IsA<EGeneral>},
    {-1003, typeid(EGotQuitMsg), IsA<EGeneral>},
    {-1004, typeid(EBufferTooBig), IsA<EGeneral>},
    {-1005, typeid(EPortNotAssigned), IsA<EGeneral>},
    {-1006, typeid(EInternal), IsA<EGeneral>},
    {-7003, typeid(EInternal), IsA<EGeneral>},
    {-7006, typeid(EInternal), IsA<EGeneral>},
    {-7012, typeid(EInternal), IsA<EGeneral>},
    {-1007, typeid(EModemNotAssigned), IsA<EGeneral>},
    {-1008, typeid(EPhonebookNotAssigned), IsA<EGeneral>},
    {-1009, typeid(ECannotUseWithWinSock), IsA<EGeneral>},
    {-2001, typeid(EBadId), IsA<EOpenComm>},
    {-2002, typeid(EBaudRate), IsA<EOpenComm>},
    {-2003, typeid(EByteSize), IsA<EOpenComm>},
    {-2004, typeid(EDefault), IsA<EOpenComm>},
    {-2005, typeid(EHardware), IsA<EOpenComm>},
    {-2006, typeid(EMemory), IsA<EOpenComm>},
    {-2007, typeid(ECommNotOpen), IsA<EOpenComm>},
    {-2008, typeid(EAlreadyOpen), IsA<EOpenComm>},
    {-2009, typeid(ENoHandles), IsA<EOpenComm>},
    {-2010, typeid(ENoTimers), IsA<EOpenComm>},
    {-2011, typeid(ENoPortSelected), IsA<EOpenComm>},
    {-2012, typeid(ENotOpenedByTapi), IsA<EOpenComm>},
    {-3001, typeid(ENullApi), IsA<ESerialIO>},
    {-3003, typeid(ERegisterHandlerFailed), IsA<ESerialIO>},
    {-3004, typeid(EPutBlockFail), IsA<ESerialIO>},
    {-3005, typeid(EGetBlockFail), IsA<ESerialIO>},
    {-3006, typeid(EOutputBufferTooSmall), IsA<ESerialIO>},
    {-3007, typeid(EBufferIsEmpty), IsA<ESerialIO>},
    {-3008, typeid(ETracingNotEnabled), IsA<ESerialIO>},
    {-3009, typeid(ELoggingNotEnabled), IsA<ESerialIO>},
    {-3010, typeid(EBaseAddressNotSet), IsA<ESerialIO>},
    {-4001, typeid(EModemNotStarted), IsA<EModem>},
    {-4002, typeid(EModemBusy), IsA<EModem>},
    {-4003, typeid(EModemNotDialing), IsA<EModem>},
    {-4004, typeid(ENotDialing), IsA<EModem>},
    {-4005, typeid(EAlreadyDialing), IsA<EModem>},
    {-4006, typeid(EModemNotResponding), IsA<EModem>},
    {-4007, typeid(EModemRejectedCommand), IsA<EModem>},
    {-4008, typeid(EModemStatusMismatch), IsA<EModem>},
    {-5002, typeid(ETriggerTooLong), IsA<ETrigger>},
    {-5003, typeid(EBadTriggerHandle), IsA<ETrigger>},
    {-6006, typeid(EProtocol), IsA<EProtocol>},
    {-6008, typeid(EProtocol), IsA<EProtocol>},
    {-6009, typeid(EProtocol), IsA<EProtocol>},
    {-7001, typeid(EKeyTooLong), IsA<EINI>},
    {-7002, typeid(EDataTooLarge), IsA<EINI>},
    {-7004, typeid(EIniWrite), IsA<EINI>},
    {-7005, typeid(EIniRead), IsA<EINI>},
    {-7007, typeid(ERecordExists), IsA<EINI>},
    {-7008, typeid(ERecordNotFound), IsA<EINI>},
    {-7010, typeid(EDatabaseFull), IsA<EINI>},
    {-7011, typeid(EDatabaseEmpty), IsA<EINI>},
    {-7013, typeid(EBadFieldList), IsA<EINI>},
    {-7014, typeid(EBadFieldForIndex), IsA<EINI>},
    {-8001, typeid(EFaxBadFormat), IsA<EFax>},
    {-8002, typeid(EBadGraphicsFormat), IsA<EFax>},
    {-8003, typeid(EConvertAbort), IsA<EFax>},
    {-8004, typeid(EUnpackAbort), IsA<EFax>},
    {-8005, typeid(ECantMakeBitmap), IsA<EFax>},
    {-8053, typeid(EInvalidPageNumber), IsA<EFax>},
    {-8060, typeid(EFaxBadMachine), IsA<EFax>},
    {-8061, typeid(EFaxBadModemResult), IsA<EFax>},
    {-8062, typeid(EFaxTrainError), IsA<EFax>},
    {-8063, typeid(EFaxInitError), IsA<EFax>},
    {-8064, typeid(EFaxBusy), IsA<EFax>},
    {-8065, typeid(EFaxVoiceCall), IsA<EFax>},
    {-8066, typeid(EFaxDataCall), IsA<EFax>},
    {-8067, typeid(EFaxNoDialTone), IsA<EFax>},
    {-8068, typeid(EFaxNoCarrier), IsA<EFax>},
    {-8069, typeid(EFaxSessionError), IsA<EFax>},
    {-8070, typeid(EFaxPageError), IsA<EFax>},
    {-13801, typeid(ETapiAllocated), IsA<ETapi>},
    {-13803, typeid(ETapiBearerModeUnavail), IsA<ETapi>},
    {-13805, typeid(ETapiCallUnavail), IsA<ETapi>},
    {-13848, typeid(ETapiInvalMessageID), IsA<ETapi>},
    {-13850, typeid(ETapiInvalParam), IsA<ETapi>},
    {-13886, typeid(ETapiNoMultipleInstance), IsA<ETapi>},
    {-13928, typeid(ETapiBusy), IsA<ETapi>},
    {-13933, typeid(ETapi16Disabled), IsA<ETapi>},
    {-13935, typeid(ETapiVoiceNotSupported), IsA<ETapi>},
    {-13936, typeid(ETapiWaveFail), IsA<ETapi>},
    {-13942, typeid(ETapiTranslateFail), IsA<ETapi>},
    {-13980, typeid(ERasLoadFail), IsA<ERas>},
};

}  // namespace

// Zero and positive codes are returned as the result, unchanged. INT32_MAX tests the top of the
// range. With nullptr there is no component whose loading state could change the outcome.
TEST(CheckErrorCode, ReturnsSuccessAndPositiveCodes) {
  for (int32_t code : {0, 1, 9002, 10054, 11004, INT32_MAX})
    EXPECT_EQ(CheckErrorCode(nullptr, code), code) << code;
}

TEST(CheckErrorCode, RaisesEachCodesOwnClassWithTheCodeAndItsText) {
  // ADD_FAILURE rather than FAIL keeps the loop going, so one silent code does not hide failures
  // in later rows.
  for (const Mapping& m : Mappings) {
    try {
      CheckErrorCode(nullptr, m.code);
      ADD_FAILURE() << m.code << " raised nothing";
    } catch (const ECommException& e) {
      // The catch is by the base class. Because IsA's dynamic_cast needs a polymorphic type,
      // typeid(e) here gives the class actually thrown, not ECommException.
      EXPECT_EQ(typeid(e), m.type) << m.code << " raised " << typeid(e).name();
      EXPECT_TRUE(m.inCategory(e)) << m.code;
      // Codes of this range keep their sign in ErrorCode (-2007 stays -2007), unlike the
      // file-system codes below.
      EXPECT_EQ(e.ErrorCode, m.code);
      EXPECT_EQ(e.Message(), ErrorCodeText(m.code));
      EXPECT_FALSE(e.Message().empty()) << m.code;
    }
  }
}

// The text for -2007 is pinned down word for word, and what() must give the same text as
// Message(). Any other class thrown escapes the catch and fails the test.
TEST(CheckErrorCode, CommNotOpenCarriesItsTextAndNegativeCode) {
  try {
    CheckErrorCode(nullptr, -2007);
    FAIL() << "nothing raised";
  } catch (const ECommNotOpen& e) {
    EXPECT_EQ(e.Message(), "ie_NOpen - device not open");
    EXPECT_STREQ(e.what(), "ie_NOpen - device not open");
    EXPECT_EQ(e.ErrorCode, -2007);
  }
}

// In this range ErrorCode holds the code negated: -2 raised gives ErrorCode 2, and -100 gives 100.
TEST(CheckErrorCode, FileSystemCodesRaiseThePlatformsExceptions) {
  const std::pair<int32_t, const char*> cases[] = {
      {-2, "File not found"},
      {-5, "File access denied"},
      {-100, "Attempt to read beyond end of file"},
      {-162, "General failure"},
  };
  for (const auto& [code, text] : cases) {
    try {
      CheckErrorCode(nullptr, code);
      ADD_FAILURE() << code << " raised nothing";
    } catch (const vcl::EInOutError& e) {
      EXPECT_EQ(e.Message(), text);
      EXPECT_EQ(e.ErrorCode, -code);
    }
  }
  // Codes of the range without a row still raise, with the system's text.
  for (int32_t code : {-7, -9, -11, -111}) {
    try {
      CheckErrorCode(nullptr, code);
      ADD_FAILURE() << code << " raised nothing";
    } catch (const vcl::EInOutError& e) {
      // Codes without a row are negated the same way (-7 gives 7), and their text comes from
      // ErrorCodeText.
      EXPECT_EQ(e.ErrorCode, -code);
      EXPECT_EQ(e.Message(), ErrorCodeText(code));
    }
  }
  // -8 lies in the file-system range but raises the platform's out-of-memory exception instead of
  // EInOutError.
  EXPECT_THROW(CheckErrorCode(nullptr, -8), vcl::EOutOfMemory);
}

// These codes sit just outside the classed ones or in the gaps between them: -3002 lies between
// -3001 and -3003, -13804 between -13803 and -13805. INT32_MIN is the extreme value. Each raises
// the base class with the generic text, and ErrorCode 0 drops the code.
TEST(CheckErrorCode, OtherNegativeCodesRaiseTheGenericExceptionWithoutTheirCode) {
  for (int32_t code : {-1, -163, -1000, -1001, -3002, -5001, -5501, -5506, -6001, -7009,
                       -13804, -13849, -13887, -13934, -13945, -15001, INT32_MIN}) {
    try {
      CheckErrorCode(nullptr, code);
      ADD_FAILURE() << code << " raised nothing";
    } catch (const ECommException& e) {
      EXPECT_EQ(typeid(e), typeid(ECommException)) << code << " raised " << typeid(e).name();
      EXPECT_EQ(e.Message(), "Comm exception") << code;
      EXPECT_EQ(e.ErrorCode, 0) << code;
    }
  }
}

// The result depends on the component's state at the time of the call. While it is loading, every
// code comes back unchanged, including ones that otherwise throw, such as -8. After EndLoading the
// same component makes -2007 throw again.
TEST(CheckErrorCode, ReturnsEveryCodeWhileTheComponentIsLoading) {
  vcl::TComponent port(nullptr);
  port.BeginLoading();
  for (int32_t code : {-2007, -2, -8, -1, -13942}) EXPECT_EQ(CheckErrorCode(&port, code), code);

  port.EndLoading();
  EXPECT_THROW(CheckErrorCode(&port, -2007), ECommNotOpen);
}

TEST(CommException, KeepsTheCodeAsGivenOrNoneForAMessage) {
  // Built from a code directly, ErrorCode keeps the sign as given (2007, not -2007). Yet the
  // message is the same text that -2007 gives through CheckErrorCode.
  const ECommException fromCode(2007);
  EXPECT_EQ(fromCode.ErrorCode, 2007);
  EXPECT_EQ(fromCode.Message(), "ie_NOpen - device not open");

  // Built from a string, ErrorCode is 0 and the message is the string itself.
  const ECommNotOpen fromMessage(std::string("port closed"));
  EXPECT_EQ(fromMessage.ErrorCode, 0);
  EXPECT_EQ(fromMessage.Message(), "port closed");

  // Data packets raise their exception directly, with the packet's codes.
  const EInvalidProperty packet(-5504);
  // CheckErrorCode raises the generic class for -5501 and -5506. Here the packet class is
  // constructed directly, and it keeps its negative code and its own text.
  EXPECT_EQ(packet.ErrorCode, -5504);
  EXPECT_EQ(packet.Message(), "End string is empty");
  // IsA is called here directly, outside the table, to place the packet exception in its category.
  EXPECT_TRUE(IsA<EPacket>(packet));
}
