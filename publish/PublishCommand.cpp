// The vendor's publish: list, index, sign, check as a run does, then keep.
#include "publish/PublishCommand.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/vcl/Exceptions.h"
#include "publish/MinisignTool.h"
#include "publish/ProductFolder.h"
#include "publish/StagedFiles.h"
#include "verify/BlockIndex.h"
#include "verify/ChecksumList.h"
#include "verify/FileNames.h"
#include "verify/LocalFiles.h"
#include "verify/Minisign.h"
#include "verify/ReleaseStamp.h"
#include "verify/TrustedKey.h"

namespace fs = std::filesystem;

namespace {

// 0 when published, 1 when a publish step failed with the folder unchanged, 2 when the options or
// the trusted key are wrong and nothing was read.
constexpr int kPublished = 0;
constexpr int kNotPublished = 1;
constexpr int kUsageError = 2;

struct TPublishOptions {
  fs::path Folder;
  std::string Product;
  std::string SecretKey;
  std::int64_t BlockSize = TBlockIndex::DefaultBlockSize;
};

// The options of a publish; false, with the reason in Why, when one is
// unknown, lacks its value, comes twice or is missing.
bool ReadOptions(const std::vector<std::string>& args, TPublishOptions& options, std::string& Why) {
  // Arguments come in pairs, option then value: {"--publish", "dir", "--product", "p", "--key",
  // "k"} gives three pairs. With an odd count the last option has no value and is refused; an
  // empty value is refused too.
  std::map<std::string, std::string> values;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& option = args[i];
    if (option != kPublishOption && option != "--product" && option != "--key" && option != "--block-size") {
      Why = "\"" + option + "\" is not an option of --publish";
      return false;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      Why = option + " needs a value";
      return false;
    }
    if (!values.emplace(option, args[i + 1]).second) {
      Why = option + " is given twice";
      return false;
    }
  }
  // --block-size is the only optional one; the other three must each appear.
  for (const char* needed : {kPublishOption, "--product", "--key"}) {
    if (!values.contains(needed)) {
      Why = std::string("--publish needs ") + needed;
      return false;
    }
  }
  // The three options were checked present above, so operator[] inserts nothing here.
  options.Folder = values[kPublishOption];
  options.Product = values["--product"];
  options.SecretKey = values["--key"];
  // The code names the server's folder <code>_program, and is a field of the trusted comment.
  if (!IsPlainFileName(options.Product)) {
    Why = "the product code must be a plain name, without /, \\, : or control characters";
    return false;
  }
  if (values.contains("--block-size")) {
    const std::string& text = values["--block-size"];
    // The whole text must be a decimal number: "4096x" leaves end short and fails, a value too
    // large for int64 fails with result_out_of_range, and IsBlockSize then limits the range the
    // message names.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), options.BlockSize);
    if (error != std::errc() || end != text.data() + text.size() || !TBlockIndex::IsBlockSize(options.BlockSize)) {
      Why = "--block-size must be a power of two from " + std::to_string(TBlockIndex::MinBlockSize) + " to " +
            std::to_string(TBlockIndex::MaxBlockSize) + " bytes";
      return false;
    }
  }
  return true;
}

// SHA256SUMS as sha256sum writes it, for the files and the index.
std::string ChecksumListText(const std::vector<TProductFile>& Files, const std::string& IndexText) {
  // The map orders the lines by name and puts the index's line among them; the index digest is of
  // the exact text that is staged, so the check below can match it byte for byte.
  std::map<std::string, TSha256Digest> digests;
  for (const TProductFile& file : Files) digests[file.Name] = file.Whole;
  TSha256 index;
  index.Update(IndexText.data(), IndexText.size());
  digests[kBlockIndexName] = index.Final();
  std::string text;
  for (const auto& [name, digest] : digests) text += HexText(digest) + "  " + name + "\n";
  return text;
}

// The staged lists judged as a run judges them, with the key the program
// trusts: the signature and its trusted comment, the product it names, the
// list and the index, and every file read again against its line (a file
// changed while it was published fails here). Nothing when all pass.
std::optional<std::string> CheckStaged(const TMinisignKey& Key, const TPublishOptions& Options,
                                       const std::vector<TProductFile>& Files, const TStagedFiles& Staged) {
  // The lists are read back from the staged copies, not taken from memory, so what is checked is
  // what Commit puts in place; each read has its own size limit.
  const auto signatureText =
      ReadSmallLocalFile(Staged.Path(kChecksumSignatureName).string(), kMaxSignatureFileSize);
  const auto listText = ReadSmallLocalFile(Staged.Path(kChecksumListName).string(), TChecksumList::MaxSize);
  const auto indexText = ReadSmallLocalFile(Staged.Path(kBlockIndexName).string(), TBlockIndex::MaxSize);
  if (!signatureText || !listText || !indexText) return "the lists written cannot be read back";
  const auto signature = ParseMinisignSignature(*signatureText);
  if (!signature) return std::string(kChecksumSignatureName) + " is not a minisign signature";
  // The signature over the list is verified before its trusted comment is parsed or believed; a
  // reason back means failure.
  if (const auto wrong = VerifyMinisign(Key, *signature, *listText))
    return std::string(kChecksumListName) + " does not verify with the key the program trusts: " + *wrong;
  std::string why;
  const auto stamp = ParseReleaseStamp(signature->TrustedComment, why);
  if (!stamp) return std::string(kChecksumSignatureName) + ": " + why;
  if (stamp->Product != Options.Product) return std::string(kChecksumSignatureName) + " names another product";
  const auto list = TChecksumList::Parse(*listText, why);
  if (!list) return std::string(kChecksumListName) + ": " + why;
  const auto index = TBlockIndex::Parse(*indexText, why);
  if (!index) return std::string(kBlockIndexName) + ": " + why;
  TSha256 indexDigest;
  indexDigest.Update(indexText->data(), indexText->size());
  // The index's line in the list must hold the digest of the staged index's exact bytes.
  const TSha256Digest* listedIndex = list->Find(kBlockIndexName);
  if (!listedIndex || *listedIndex != indexDigest.Final())
    return std::string(kBlockIndexName) + " does not match its line in " + kChecksumListName;
  // The list holds one line per file plus the index, the index one entry per file: with 3 files, 4
  // lines and 3 entries. With every file also found below, the lists name nothing else.
  if (list->Count() != Files.size() + 1 || index->Count() != Files.size())
    return std::string("the lists do not name every file once");
  for (const TProductFile& file : Files) {
    const fs::path path = Options.Folder / file.Name;
    const TSha256Digest* listed = list->Find(file.Name);
    const TFileBlocks* blocks = index->Find(file.Name);
    // Each file is hashed again from disk and its size compared with the index's; any change since
    // it was digested, or a size that cannot be read, fails the publish.
    const auto digest = LocalFileDigest(path.string());
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (!listed || !blocks || !digest || *digest != *listed || error ||
        static_cast<std::int64_t>(size) != blocks->Size)
      return QuotedName(file.Name) + " changed while it was being published";
  }
  return std::nullopt;
}

// The steps of a publish, in order; false, with the reason in Why, at the
// first that fails, with nothing of the folder changed.
bool Publish(const TPublishOptions& Options, const TMinisignKey& Key, std::string& Summary, std::string& Why) {
  std::error_code error;
  // The key is checked before the long hashing pass, so a wrong path fails at once; a missing file
  // gives false through the error code.
  if (!fs::is_regular_file(Options.SecretKey, error)) {
    Why = "cannot read the secret key " + Options.SecretKey;
    return false;
  }
  const auto names = ProductFileNames(Options.Folder, Why);
  if (!names) return false;
  std::vector<TProductFile> files;
  std::map<std::string, TFileBlocks, std::less<>> blocks;
  for (const std::string& name : *names) {
    // Any file that cannot be digested stops the publish before anything is staged.
    auto file = DigestProductFile(Options.Folder, name, Options.BlockSize, Why);
    if (!file) return false;
    blocks[name] = file->Blocks;
    files.push_back(std::move(*file));
  }
  const std::string indexText = TBlockIndex::Write(blocks);

  // Staged in the order they are renamed into place.
  TStagedFiles staged(Options.Folder);
  if (!staged.Write(kBlockIndexName, indexText, Why)) return false;
  // minisign writes the signature itself at this staged path, so it is only named here.
  const fs::path signature = staged.Stage(kChecksumSignatureName);
  if (!staged.Write(kChecksumListName, ChecksumListText(files, indexText), Why)) return false;
  // Seconds since the epoch; the trusted comment's tab-separated fields carry the time, the signed
  // file and the product, which CheckStaged reads back.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string comment = "timestamp:" + std::to_string(now.count()) + "\tfile:" + kChecksumListName +
                              "\tproduct:" + Options.Product;
  // The staged list is signed, not a file already in place, so a failure here leaves the folder's
  // lists as they were.
  if (!MinisignSign(Options.SecretKey, staged.Stage(kChecksumListName).string(), signature.string(), comment, Why))
    return false;
  // Checked as a run checks, before Commit, so lists that would not verify never replace the
  // published ones.
  if (const auto wrong = CheckStaged(Key, Options, files, staged)) {
    Why = "the signed lists do not verify: " + *wrong;
    return false;
  }
  if (!staged.Commit(Why)) return false;
  // The summary's date comes from the same now as the signed timestamp, so both show one moment.
  Summary = std::to_string(files.size()) + " files, " + kBlockIndexName + " in blocks of " +
            std::to_string(Options.BlockSize) + " bytes, " + kChecksumListName + " signed for product " +
            Options.Product + " (" + SigningDate(now.count()) + ") and verified";
  return true;
}

}  // namespace

int RunPublish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  TPublishOptions options;
  std::string why;
  // Option errors return before the trusted key is loaded or any file is read.
  if (!ReadOptions(args, options, why)) {
    err << "kvn7setup: " << why << "; try kvn7setup --help\n";
    return kUsageError;
  }
  std::optional<TMinisignKey> key;
  // A vcl::Exception from TrustedKey is reported as a usage error; an empty result means no key is
  // available and is reported separately below.
  try {
    key = TrustedKey();
  } catch (const vcl::Exception& e) {
    err << "kvn7setup: " << e.what() << "\n";
    return kUsageError;
  }
  if (!key) {
    err << "kvn7setup: no public key to check the published files with: set KVN7_PUBLIC_KEY to the .pub file "
           "of the secret key, or build the key in\n";
    return kUsageError;
  }
  std::string summary;
  // A failed publish returns 1, its reason followed by the note that nothing was published.
  if (!Publish(options, *key, summary, why)) {
    err << "kvn7setup: " << why << "; nothing was published\n";
    return kNotPublished;
  }
  out << "published " << options.Folder.string() << ": " << summary << "\n";
  return kPublished;
}
