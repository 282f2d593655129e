// Line settings, DTR and RTS, line errors and modem lines as the dispatcher
// keeps them for its device.

#include <gtest/gtest.h>

#include <vector>

#include "errors/ErrorCodes.h"
#include "port/Dispatcher.h"
#include "tests/support/port/DispatcherFixture.h"
#include "tests/support/port/MemoryDispatcher.h"

namespace kvn7test {
namespace {

// Settings start at 19200 baud, 8 data bits, no parity and one stop bit. Escapes is cleared so
// each test sees only its own escape calls.
class DispatcherLineTest : public DispatcherTest {
protected:
  void SetUp() override {
    ASSERT_EQ(D.Open(), 0);
    D.DeviceSettings.BaudRate = 19200;
    D.DeviceSettings.ByteSize = 8;
    D.DeviceSettings.Parity = 0;
    D.DeviceSettings.StopBits = ONESTOPBIT;
    D.Escapes.clear();
  }
  TMemoryDispatcher D;
};

// Per the table, some index codes become rates, while others (0xFF19, 0xFF28) and plain rates such
// as 9600 pass through unchanged.
TEST(NormalizeBaudTest, LegacyIndexCodesBecomeRates) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0xFEFF, 115200}, {0xFF10, 110},     {0xFF18, 19200}, {0xFF19, 0xFF19},
      {0xFF1B, 38400},  {0xFF27, 256000},  {0xFF28, 0xFF28}, {9600, 9600},
  };
  for (const auto& [code, rate] : cases)
    EXPECT_EQ(TBaseDispatcher::NormalizeBaud(code), rate) << std::hex << code;
}

TEST_F(DispatcherLineTest, UnchangedLineParamsDoNotTouchTheDevice) {
  EXPECT_EQ(D.SetLineParams(19200, 0, 8, 1), 0);
  // 0, 5, 9 and 3 keep the current values, so neither call writes settings or issues escapes.
  EXPECT_EQ(D.SetLineParams(0, 5, 9, 3), 0) << "0, 5, 9 and 3 keep the current values";
  EXPECT_EQ(D.SettingsWrites, 0);
  EXPECT_TRUE(D.Escapes.empty());

  ASSERT_EQ(D.SetDtr(true), 0);
  D.Escapes.clear();
  // A real change writes the settings once with binary mode and DTR enabled. It then reissues the
  // line states: SETDTR because DTR was raised, and CLRRTS.
  EXPECT_EQ(D.SetLineParams(115200, 0, 8, 2), 0);
  EXPECT_EQ(D.SettingsWrites, 1);
  EXPECT_EQ(D.DeviceSettings.BaudRate, 115200u);
  EXPECT_EQ(D.DeviceSettings.StopBits, TWOSTOPBITS);
  EXPECT_TRUE(D.DeviceSettings.fBinary);
  EXPECT_EQ(D.DeviceSettings.fDtrControl, DTR_CONTROL_ENABLE);
  EXPECT_EQ(D.CurrentBaud(), 115200u);
  EXPECT_EQ(D.Escapes, (std::vector<int32_t>{SETDTR, CLRRTS}));

  uint32_t baud;
  uint8_t parity;
  uint16_t dataBits, stopBits;
  EXPECT_EQ(D.GetLineParams(baud, parity, dataBits, stopBits), 0);
  EXPECT_EQ(baud, 115200u);
  EXPECT_EQ(dataBits, 8);
  EXPECT_EQ(stopBits, 2);
}

TEST_F(DispatcherLineTest, DtrAndRtsFollowFlowControlOrTheDevice) {
  EXPECT_EQ(D.SetDtr(true), 0);
  EXPECT_EQ(D.Escapes.back(), int32_t{SETDTR});
  D.EscapeResult = -1;
  // A failed escape (-1) is reported as ecBadArgument, after the escape was attempted.
  EXPECT_EQ(D.SetRts(false), ecBadArgument);
  EXPECT_EQ(D.Escapes.back(), int32_t{CLRRTS});
  D.EscapeResult = 0;

  // Opened with an input size of 4096: high-water above it is refused.
  EXPECT_EQ(D.SetHardwareFlow(100, 200, 0x01), ecBadArgument);
  EXPECT_EQ(D.SetHardwareFlow(5000, 200, 0x01), ecBadArgument);
  ASSERT_EQ(D.SetHardwareFlow(3686, 410, 0x01 | 0x08), 0);
  EXPECT_EQ(D.DeviceSettings.fDtrControl, DTR_CONTROL_HANDSHAKE);
  EXPECT_TRUE(D.DeviceSettings.fOutxCtsFlow);
  EXPECT_EQ(D.DeviceSettings.XoffLim, 410);
  EXPECT_EQ(D.DeviceSettings.XonLim, 410);
  const size_t escapes = D.Escapes.size();
  // With DTR under handshake control, SetDtr returns 1 and issues no escape.
  EXPECT_EQ(D.SetDtr(false), 1) << "flow control drives DTR";
  EXPECT_EQ(D.Escapes.size(), escapes);

  uint32_t hardware, software;
  char xon, xoff;
  ASSERT_EQ(D.GetFlowOptions(hardware, software, xon, xoff), 0);
  // The 0x01 | 0x08 options are reported back as 0x09, and software flow stays off.
  EXPECT_EQ(hardware, 0x09u);
  EXPECT_EQ(software, 0u);
}

TEST_F(DispatcherLineTest, LineErrorsAreTakenInOrderOfTheirFlags) {
  // ErrorWord is cleared after the refresh, so the takes below read stored flags, not the device.
  // Framing comes out as 4, then break as 9. The break flag is taken once, and then 0 means no
  // error is left.
  D.ErrorWord = leFraming | leBreak;
  D.RefreshLineStatus();
  D.ErrorWord = 0;
  EXPECT_EQ(D.TakeLineError(), 4);
  EXPECT_EQ(D.TakeLineError(), 9);
  EXPECT_TRUE(D.TakeLineBreak());
  EXPECT_FALSE(D.TakeLineBreak());
  EXPECT_EQ(D.TakeLineError(), 0);
}

TEST_F(DispatcherLineTest, ModemStatusMarksTheLinesThatChanged) {
  D.ModemLines = msCTS | msDCD;
  EXPECT_EQ(D.ReadModemBits(0xF0), msCTS | msDCD);
  D.ModemLines = msCTS | msDSR;
  D.RefreshModemStatus();
  // DSR rose and DCD fell, so both delta bits are set; CTS, which did not change, has none.
  EXPECT_EQ(D.ReadModemBits(0xFF), msCTS | msDSR | msDSRDelta | msDCDDelta);
}

// Where the driver does not raise RTS while it sends, RS-485 mode raises it
// before each block and needs the port's I/O base address from the driver.
TEST_F(DispatcherLineTest, Rs485ModeRaisesRtsBeforeEachBlockWhereTheDriverDoesNot) {
  D.DriverRaisesRts = false;
  D.SetRs485Mode(true);
  // Turning the mode on asks the driver for its base address and IRQ. A zero base makes every send
  // fail before writing.
  EXPECT_EQ(D.Escapes, std::vector<int32_t>{GETBASEIRQ});
  EXPECT_EQ(D.SendBlock("ab", 2), ecBaseAddressNotSet) << "the driver named no base address";
  EXPECT_EQ(D.Written, "");

  D.Escapes.clear();
  D.EscapeResult = 0x000403F8;  // IRQ 4 in the high word, base 0x3F8 in the low word
  D.SetRs485Mode(true);
  // With a base address known, each block is preceded by a SETRTS escape.
  EXPECT_EQ(D.SendBlock("ab", 2), 0);
  EXPECT_EQ(D.Written, "ab");
  EXPECT_EQ(D.Escapes, (std::vector<int32_t>{GETBASEIRQ, SETRTS}));

  // The driver raises RTS itself: no base address, no escape per block.
  D.Escapes.clear();
  D.DriverRaisesRts = true;
  D.EscapeResult = 0;
  D.SetRs485Mode(false);
  // With the driver raising RTS, re-enabling the mode issues no GETBASEIRQ, and sends issue no
  // escapes.
  D.SetRs485Mode(true);
  EXPECT_EQ(D.SendBlock("cd", 2), 0);
  EXPECT_EQ(D.Written, "abcd");
  EXPECT_TRUE(D.Escapes.empty());
}

}  // namespace
}  // namespace kvn7test
