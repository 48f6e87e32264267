// The base lookup's statement: the user-form DN of the deepest existing entry
// on a DN's path.
#include <cstring>

#include "gsl/gsles/gsles_scratch.h"
#include "korvex/gsldf.h"
#include "korvex/gslsbnr.h"
#include "korvex/gslsbz.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"

namespace {

// Inline storage of the normalized DN and its working copies; longer DNs
// take heap storage sized to them.
constexpr size_t kInlineDn = 512;

// Every position of the path is one member of the union: its entry id, when
// its RDN and parent form are those bound.  The outer statement reads the
// krvxentrydn values of the entries found, deepest first: a deeper entry's
// parent form strictly extends its ancestors' (one RDN and "," more), so the
// longer parent form is the deeper entry.
constexpr char kMemberHead[] = "SELECT /*+ INDEX(m PN_DN) */ m.entryid FROM ct_dn m WHERE m.rdn = ";
constexpr char kMemberParent[] = " AND m.parentdn = ";
constexpr char kUnion[] = " UNION ";
constexpr char kStatementHead[] =
    "SELECT NVL(store.attrval,' ') FROM ct_dn dn, ds_attrstore store WHERE dn.entryid IN (";
constexpr char kStatementTail[] =
    ") AND store.entryid = dn.entryid AND store.attrname = 'krvxentrydn' "
    "ORDER BY LENGTH(dn.parentdn) DESC";

// The normalized form of dn as a distinguishedName value, or of its longest
// ancestor that normalizes (the empty DN when none does), in out.
gslstatus NormalizePath(Backend* backend, const char* dn, GslScratch<char, kInlineDn>* out) {
  const size_t length = std::strlen(dn);
  GslScratch<char, kInlineDn> current;
  GslScratch<char, kInlineDn> rdn;
  GslScratch<char, kInlineDn> parent;
  if (!current.Reserve(length + 1) || !rdn.Reserve(length + 1) || !parent.Reserve(length + 1) ||
      !out->Reserve(gslsbnrNormalizedCapacity(length)))
    return GSL_NO_MEMORY;
  std::memcpy(current.data(), dn, length + 1);
  while (current[0] != '\0') {
    if (gslsbnrNormalize(backend, current.data(), "distinguishedName", current.data(),
                         out->data()) == GSL_SUCCESS)
      return GSL_SUCCESS;
    const gslstatus st = gslsbzGetRDNParentDnFromDN(current.data(), rdn.data(), parent.data());
    if (st != GSL_SUCCESS) break;
    std::memcpy(current.data(), parent.data(), std::strlen(parent.data()) + 1);
  }
  (*out)[0] = '\0';
  return GSL_SUCCESS;
}

// Names bind slot n ":n" and gives it value; false when value does not fit.
bool FillSlot(StoreConnection* connection, uint32_t n, const char* value) {
  BindSlot& slot = connection->bindTable[n];
  const int32_t number = static_cast<int32_t>(n);
  gsluspSprintf(nullptr, slot.name, ":%d", {GsluArg::Int32(&number)});
  return gslusspStrcpy(nullptr, slot.value, value) == GSL_SUCCESS;
}

// The parent form of position i of components[0..count): the components
// after i, last first, each followed by ","; " ," for the last position.
bool FillParentSlot(StoreConnection* connection, uint32_t n, char** components, uint32_t count,
                    uint32_t i) {
  if (!FillSlot(connection, n, i + 1 == count ? kStoreRootParent : "")) return false;
  char* value = connection->bindTable[n].value;
  for (uint32_t k = count; k-- > i + 1;) {
    if (gslusscStrcat(nullptr, value, kStoreBindValueSize, components[k]) != GSL_SUCCESS ||
        gslusscStrcat(nullptr, value, kStoreBindValueSize, ",") != GSL_SUCCESS)
      return false;
  }
  return true;
}

}  // namespace

gslstatus gsldry_MatchDNSql(StoreConnection* connection, Backend* backend, const char* dn,
                            uint32_t firstPosition, std::span<char> statement,
                            uint32_t* nextPosition, uint32_t* positions) {
  if (connection == nullptr || dn == nullptr || statement.empty() || nextPosition == nullptr ||
      positions == nullptr)
    return GSL_BAD_ARGUMENT;
  statement[0] = '\0';
  connection->bindCount = 0;
  GslScratch<char, kInlineDn> normalized;
  gslstatus st = NormalizePath(backend, dn, &normalized);
  if (st != GSL_SUCCESS) return st;
  char** components = gslsbzBExplodeDn(normalized.data(), 0);
  if (components == nullptr) return GSL_NO_MEMORY;
  uint32_t count = 0;
  while (components[count] != nullptr) ++count;

  *positions = count;
  const uint32_t end = firstPosition + kMatchDnPositionsPerStatement < count
                           ? firstPosition + kMatchDnPositionsPerStatement
                           : count;
  char* out = statement.data();
  const size_t room = statement.size();
  st = gslusscStrcat(nullptr, out, room, kStatementHead);
  for (uint32_t i = firstPosition; i < end && st == GSL_SUCCESS; ++i) {
    const uint32_t rdnSlot = 2 * (i - firstPosition);
    if (!FillSlot(connection, rdnSlot, components[i]) ||
        !FillParentSlot(connection, rdnSlot + 1, components, count, i)) {
      st = GSL_BAD_ARGUMENT;
      break;
    }
    connection->bindCount = static_cast<int32_t>(rdnSlot + 2);
    if (i > firstPosition) st = gslusscStrcat(nullptr, out, room, kUnion);
    if (st == GSL_SUCCESS) st = gslusscStrcat(nullptr, out, room, kMemberHead);
    if (st == GSL_SUCCESS)
      st = gslusscStrcat(nullptr, out, room, connection->bindTable[rdnSlot].name);
    if (st == GSL_SUCCESS) st = gslusscStrcat(nullptr, out, room, kMemberParent);
    if (st == GSL_SUCCESS)
      st = gslusscStrcat(nullptr, out, room, connection->bindTable[rdnSlot + 1].name);
  }
  if (st == GSL_SUCCESS) st = gslusscStrcat(nullptr, out, room, kStatementTail);
  gslumfFree(nullptr, components);
  if (st != GSL_SUCCESS) {
    out[0] = '\0';
    connection->bindCount = 0;
    return GSL_BAD_ARGUMENT;
  }
  *nextPosition = end;
  return GSL_SUCCESS;
}
