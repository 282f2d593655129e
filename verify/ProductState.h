#pragma once
// What the program keeps for a product between runs, in a folder of the
// product's own under the local folder: ".kvn7setup/<product code>". Products
// that share the local folder never share this state. It holds the pair the
// product trusts (the checksum list and signature of its last verified run)
// and the records of the parts kept for its next run.

#include <optional>
#include <string>
#include <string_view>

// ".kvn7setup/KVN7", relative to the local folder. A code with characters
// other than letters, digits, '-' and '_' has them written as %XX, so that
// every code is one plain folder name.
std::string ProductStateFolder(const std::string& ProductCode);

// Writes Content to Name whole: under a name of its own first, then renamed
// over Name, so that a crash at any moment leaves the earlier file or the
// new one, never a mix. Durable, the new file is flushed before the rename
// and the folder after it, so that it is on the disk when this returns;
// otherwise a power cut may still take the new file back. Missing folders
// are made. False when it could not be written; the earlier file then stays.
bool WriteStateFile(const std::string& Name, std::string_view Content, bool Durable);
