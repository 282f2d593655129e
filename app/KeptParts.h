#pragma once
// The parts that outlive a run. A file being received is written to its
// name plus ".part"; beside it, in the product's state folder, a record
// says what the part was fetched as: the remote name, the whole size the
// server gave, and the SHA-256 the checksum list gave (none without one).
// The next run of the same product judges the part by its record and goes
// on from it, or drops it. A record is written whole under a name of its
// own and then renamed, flushed on both sides (WriteStateFile), so that a
// crash while it is written leaves the earlier record or none, never a
// misleading one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct TPartRecord {
  std::string RemoteName;
  std::int64_t WholeSize = -1;  // -1: the server named none
  std::string ListedDigest;     // hexadecimal; empty: fetched without a list

  bool operator==(const TPartRecord&) const = default;
};

class TKeptParts {
public:
  // Records of product Product, whose files are received into the current
  // folder; they lie in its state folder.
  explicit TKeptParts(const std::string& Product);

  // The part of local file LocalName: its name, beside it.
  static std::string PartOf(const std::string& LocalName);

  // What the record of LocalName's part says; none when there is no record
  // or it does not parse.
  std::optional<TPartRecord> Read(const std::string& LocalName) const;
  // Records LocalName's part; false when the record could not be written.
  bool Write(const std::string& LocalName, const TPartRecord& Record) const;
  // What LocalName's part may be resumed as, with its length: its record
  // names RemoteName and ListedDigest, and the part is a plain file with
  // bytes in it, no longer than the whole size recorded. Anything else drops
  // the part and its record, and gives none.
  struct TResumable {
    std::int64_t Length = 0;
    std::int64_t WholeSize = -1;
  };
  std::optional<TResumable> Resumable(const std::string& LocalName, const std::string& RemoteName,
                                      const std::string& ListedDigest) const;
  // The part and its record go (the part may be gone already).
  void Drop(const std::string& LocalName) const;
  // Parts left in the folder whose last write Stale calls stale, and
  // records whose part is gone, are removed.
  void RemoveStale(const std::function<bool(std::chrono::system_clock::time_point)>& Stale) const;

private:
  std::string RecordOf(const std::string& LocalName) const;
  std::string stateFolder_;
};
