// The language-server and brief records are tables only; their writers and readers come from
// the record kit.
#include "protocol/lsp.hpp"
