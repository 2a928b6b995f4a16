// The checks on names and link targets that keep everything the layer writes inside the
// destination folder, and the permissions of entries whose archive keeps none.
#pragma once

#include <string>
#include <vector>

namespace unrar {

// The name's folders and file name. Throws ERAR_ECREATE for an empty name, an absolute one, a
// drive letter, a ".." part or a NUL byte anywhere in it.
std::vector<std::string> checkedNameParts(const std::string& name);

// Whether a link at `linkParts` whose target is `target` resolves inside the destination. Only
// relative targets qualify whose ".." parts all come first and climb no higher than the link's
// own folder: the folders the layer creates hold no links, so such a target cannot be bent out.
// A target holding a NUL byte never qualifies.
bool linkTargetStaysInside(const std::vector<std::string>& linkParts, const std::string& target, bool windowsLink);

// Permissions for a file or folder whose archive keeps none (DOS and Windows hosts).
unsigned defaultPermissions(bool directory, bool readOnly);

} // namespace unrar
