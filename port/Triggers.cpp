// Triggers and notification handlers of a dispatcher: their records and lists.
#include "port/Triggers.h"

#include "platform/win/Text.h"

bool MatchDataChar(TDataTrigger& Trigger, uint8_t Byte) {
  char c = static_cast<char>(Byte);
  if (Trigger.IgnoreCase) win::CharUpperBuffA(&c, 1);
  const uint8_t ch = static_cast<uint8_t>(c);
  const uint32_t last = Trigger.Length - 1;
  auto& p = Trigger.Matches;
  const auto& s = Trigger.Chars;

  // Each position holds one partial match; an empty position takes a new
  // match only while no position holds a one-character match.
  bool started = false;
  bool check = true;
  bool matched = false;
  for (uint32_t i = 0; i <= last; ++i) {
    if (check) {
      const uint32_t pos = p[i];
      if (s[pos] == ch) {
        if (pos == last) {
          p.fill(0);
          matched = true;
        } else {
          p[i] = pos + 1;
        }
      } else if (s[0] == ch) {
        started = true;
        p[i] = 1;
      } else {
        p[i] = 0;
      }
    }
    if (p[i] == 1) started = true;
    check = i != last && (p[i + 1] != 0 || (!started && s[0] == ch));
  }
  return matched;
}
