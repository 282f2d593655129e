#pragma once
// Server replies on the control connection: the code of a line, assembling
// multi-line replies, and the texts taken out of particular replies.

#include <cstdint>
#include <string>
#include <string_view>

// The line's first three characters read as a decimal number, 0 when they
// are not one.
int32_t ReplyCodeOf(std::string_view Line);

// Collects the lines of one reply. A line whose fourth character is "-"
// starts a multi-line reply, which ends with the first line that starts with
// the code and a blank; that last line is not part of the text. The text
// keeps at most Capacity characters: the lines of a longer reply are still
// read up to its last line, but add nothing.
class TFtpReplyAssembler {
public:
  static constexpr std::size_t Capacity = 32768;
  // A reply line, or a multi-line reply as a whole, of this many bytes or
  // more is not a reply any server means to send.
  static constexpr std::size_t MaxReplyBytes = std::size_t{1} << 20;

  // Takes one line (with its line end). True when the reply is complete;
  // Text() then holds it until the next line is added.
  bool Add(int32_t Code, std::string_view Line);
  const std::string& Text() const { return text_; }
  bool InMultiLine() const { return multiLine_; }
  // The multi-line reply being read has reached MaxReplyBytes.
  bool Overflowed() const { return multiLine_ && bytesRead_ >= MaxReplyBytes; }

private:
  void Append(std::string_view Line);

  std::string text_;
  std::size_t bytesRead_ = 0;  // of the reply being read, lines beyond Capacity included
  bool multiLine_ = false;
  std::string terminator_;  // the code and a blank, which start the last line
};

// The text without the line ends at its end.
std::string_view TrimmedLine(std::string_view Text);

// The reply text without its first four characters (code and separator).
std::string_view TextAfterCode(std::string_view Text);

// The name between the first double quote of a 257 reply and the next one.
std::string_view QuotedName(std::string_view Text);

// The size a preliminary reply to a transfer announces as "(N bytes)";
// -1 when it announces none.
int64_t AnnouncedSize(std::string_view Text);

// The size a 213 reply to SIZE gives ("213 1300"); -1 when it gives none.
int64_t SizeReplyValue(std::string_view Text);

// What a 227 reply announces: the six numbers between "(" and ")" (or from
// the first digit after the code, without them), four address bytes and two
// port bytes. The port is 0 unless both its bytes are numbers from 0 to 255
// that end the six.
struct TPassiveReply {
  std::string Host;  // dotted text as announced, not checked
  uint16_t Port = 0;
};
TPassiveReply ParsePassiveReply(std::string_view Text);

// The port a 229 reply announces between "(" and ")": three delimiters, the
// port, and the delimiter again ("(|||6446|)"); 0 when it announces none.
uint16_t ParseExtendedPassiveReply(std::string_view Text);
