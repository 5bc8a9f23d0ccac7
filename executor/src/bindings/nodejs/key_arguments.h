#pragma once
// Readers of the arguments that carry keys: the stored share of each family, the offline extractions' arrays
// of stored shares, and the xpub and spub texts that the public derivations parse in the export. Each takes
// the cursor, throws a plain Error with the parser's own text, and otherwise hands back the parsed value.
// A share's text is a secret: it is wiped once parsed.

#include <vector>

#include "core/extended_key.h"
#include "core/stored_share.h"
#include "executor/src/bindings/nodejs/arguments.h"

namespace keldo::bindings::nodejs {

// A string: "Invalid hex encoding" (odd length or a non-hex character) or "Invalid secret share: {}".
StorableEcdsaShare read_ecdsa_share(Arguments& args);
StorableBip340Share read_bip340_share(Arguments& args);
StorableEd25519Share read_ed25519_share(Arguments& args);
StorableExportableEd25519Share read_exportable_ed25519_share(Arguments& args);
StorableSr25519Share read_sr25519_share(Arguments& args);

// An Array whose every element is a string (else the downcast TypeError naming string), each parsed as above,
// in index order; the first failure ends the reading. An empty array gives an empty list.
std::vector<StorableEcdsaShare> read_ecdsa_shares(Arguments& args);
std::vector<StorableBip340Share> read_bip340_shares(Arguments& args);
std::vector<StorableEd25519Share> read_ed25519_shares(Arguments& args);
std::vector<StorableExportableEd25519Share> read_exportable_ed25519_shares(Arguments& args);
std::vector<StorableSr25519Share> read_sr25519_shares(Arguments& args);

// A string parsed by parse_xpub / parse_spub; the parse error's display text is thrown unwrapped.
ExtendedPublicKey read_xpub(Arguments& args);
Ed25519ExtendedPublicKey read_spub(Arguments& args);

}  // namespace keldo::bindings::nodejs
