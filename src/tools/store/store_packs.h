// korvex-store upgrade of a SQLite store's packs (ds_entrypack,
// store_schema.h): makes the table and its triggers where they are missing
// and packs every entry that has no pack from its ds_attrstore rows, in
// attrseq order (store_pack.h).  A store that has the table but lacks a
// trigger may hold packs that writers made stale: every pack is then made
// again.  An entry whose rows pack larger than kStorePackMax, or that a pack
// cannot hold exactly (a value longer than the store's columns, a row kind
// other than one byte), stays without a pack and is read from ds_attrstore.
#ifndef KORVEX_TOOLS_STORE_STORE_PACKS_H_
#define KORVEX_TOOLS_STORE_STORE_PACKS_H_

#include <string>
#include <vector>

#include "platform/dbclient.h"

namespace korvex_store {

// The packs' part of an upgrade; nothing on PostgreSQL.  One line for the
// user into *notes (on SQLite), *changed when the store was written.
// REQUIRES: inside the upgrade's transaction (dbcBegin), writers locked out.
bool UpgradePacks(DbLogon* logon, std::vector<std::string>* notes, bool* changed,
                  std::string* error);

}  // namespace korvex_store

#endif  // KORVEX_TOOLS_STORE_STORE_PACKS_H_
