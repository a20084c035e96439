// Exact lookups under the name collation.
#pragma once
#include <string>

// Equal for names and only for names that CollateNamesNoCase (caseSensitive:
// CollateContactNames) finds equal: a key for hashed lookups.
std::string CollationKey(const char* name, bool caseSensitive);
