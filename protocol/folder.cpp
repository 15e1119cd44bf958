// Folder records are described entirely by their tables in protocol/folder.hpp; this unit makes
// sure the header stands on its own.
#include "protocol/folder.hpp"
