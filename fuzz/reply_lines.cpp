// Reply lines as a server sends them: the code of each line and the
// assembly of single and multi-line replies, up to the reply buffer's cut,
// and the cap on a multi-line reply, past which the client gives up the
// connection.
//
// The first byte repeats the rest (1 to 256 times), so that long multi-line
// replies reach the cut and the cap without large inputs. The stream is cut
// into lines at CR LF, as the reply packet cuts it; a last line without its
// end never arrives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/FtpReply.h"
#include "fuzz/Check.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void CheckCode(std::string_view line, int32_t code) {
  const bool numbered = line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
  if (!numbered) {
    FUZZ_CHECK(code == 0);
    return;
  }
  FUZZ_CHECK(code == (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
}

bool StartsMultiLine(std::string_view line) { return line.size() >= 4 && line[3] == '-'; }

// A complete reply made of `lines` (the terminating line last, when there
// is more than one): what its text must be.
void CheckComplete(const std::vector<std::string_view>& lines, const TFtpReplyAssembler& reply) {
  FUZZ_CHECK(!lines.empty());
  if (lines.size() == 1) {
    FUZZ_CHECK(!StartsMultiLine(lines[0]));
    FUZZ_CHECK(reply.Text() == lines[0].substr(0, TFtpReplyAssembler::Capacity));
    return;
  }
  FUZZ_CHECK(StartsMultiLine(lines[0]));
  const std::string terminator = std::to_string(ReplyCodeOf(lines[0])) + " ";
  std::string text;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (i > 0) FUZZ_CHECK(!lines[i].starts_with(terminator));
    text += lines[i];
  }
  FUZZ_CHECK(lines.back().starts_with(terminator));
  FUZZ_CHECK(reply.Text() == std::string_view(text).substr(0, TFtpReplyAssembler::Capacity));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view piece(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string stream;
  for (int i = 0; i <= data[0]; ++i) stream += piece;

  TFtpReplyAssembler reply;
  std::vector<std::string_view> lines;  // of the reply being assembled
  std::size_t bytes = 0;                // in them
  for (std::size_t at = 0, end; (end = stream.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string_view line = std::string_view(stream).substr(at, end + 2 - at);
    const int32_t code = ReplyCodeOf(line);
    CheckCode(line, code);
    lines.push_back(line);
    bytes += line.size();
    const bool complete = reply.Add(code, line);
    FUZZ_CHECK(reply.Text().size() <= TFtpReplyAssembler::Capacity);
    FUZZ_CHECK(complete != reply.InMultiLine());
    if (complete) {
      CheckComplete(lines, reply);
      lines.clear();
      bytes = 0;
      continue;
    }
    // Capped as soon as the lines read reach the cap, and only then; the
    // client reads no further.
    FUZZ_CHECK(reply.Overflowed() == (bytes >= TFtpReplyAssembler::MaxReplyBytes));
    if (reply.Overflowed()) break;
  }
  return 0;
}
