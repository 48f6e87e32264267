// Configuration: the two line tokenizers, and the start-up loaders that fill
// the Backend and the DseConfig (gslsfbe.h) from the store.
//
// The tokenizers split stored text values into words before they are parsed.
// Both work in place on a writable, NUL-terminated line in the internal
// character set (UTF8), character by character, so a byte inside a multibyte
// character is never taken for a separator, quote or parenthesis.  They write
// a NUL where a token ends and drop the quotes and backslashes they consume;
// the tokens are pointers into the line, so the line must outlive them.  On a
// failure the line has already been partly rewritten: callers discard it.
//
// - The simple tokenizer (gslfcfBFpParseLine over gslfcfCStrtokQuote) splits
//   schema definitions: blanks and tabs separate, '"' and '\'' (one shared
//   flag) quote, '\\' is dropped and protects nothing.
// - The access-control tokenizer (gslfcfVFpParseLine over gslfcfUStrtokQuote)
//   splits access directives and checks the value forms of their keywords
//   (attr=(..), filter=(..), dnattr=(..), dn='..', group='..', bindmode='..',
//   (rights)) while it splits; a syntax error is status 2002.
//
// Both are re-entrant: all state lives in the caller's position variable.
//
// The loaders run once, on the start-up thread, before any other thread
// reads the Backend.  gslsfcfLoadDSE is their entry point: it reads the root
// entry (its limits, passwords and naming contexts), builds one AdminDomain
// per naming context, installs the schema of "cn=subschemasubentry" and the
// catalog of "cn=catalogs" (each as a whole or not at all), loads the
// subschema subentry's access directives and reads the configuration set.
// Every entry is read through the store search (gsldf.h), base scope, without
// a snapshot.
//
// Registry ownership: the schema head, its records, the attribute and object
// class hashes, the krvxentrydn pseudo type and the index hash with its name
// copies that these loaders install belong to the Backend; the AdminDomain
// nodes only share them.  A loader that replaces them releases the old ones.
//
// Secrets: the root entry's passwords (krvxsupassword, krvxgupassword,
// krvxprpassword) and the wallet password are held in memory only.  No trace,
// message or status of these loaders ever holds a value of a root-entry,
// configuration-set or catalog attribute; schema definitions and access
// directives are not secret and are traced as they stand.
#ifndef KORVEX_GSLSFCF_H_
#define KORVEX_GSLSFCF_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "korvex/status.h"

struct AdminDomain;
struct Attribute;
struct Backend;
struct DseConfig;
struct Entry;
struct LdapSchema;
struct LhtStrTable;
struct Operation;
struct StoreConnection;

// A line holds at most this many tokens: schema definitions and directives
// are far shorter, and the loaders keep token arrays of a fixed size.
constexpr int32_t kConfigMaxTokens = 512;
// Slots a token array needs: the tokens and the null pointer after them.
constexpr int32_t kConfigTokenArraySize = kConfigMaxTokens + 1;
// The separators both line splitters use.
constexpr char kConfigSeparators[] = " \t";

// Splits the whole line with the simple tokenizer into tokens[0..*count),
// followed by a null pointer.  A null line gives no tokens.  0; 6001 when the
// line holds more than kConfigMaxTokens tokens (the first kConfigMaxTokens
// are in the array, null-terminated); 3 when count or tokens is null.
// REQUIRES: tokens has kConfigTokenArraySize slots.
gslstatus gslfcfBFpParseLine(char* line, int32_t* count, char** tokens);

// The next token of the simple tokenizer, or null at the end of the line.
// With a line the scan starts at its beginning; with null it continues from
// *position, which every call that returns a token updates.  Separators are
// the one-byte characters of separators.  An unclosed quote is not an error.
// REQUIRES: position is not null; line (or the text *position points into)
// is writable and NUL-terminated.
char* gslfcfCStrtokQuote(char* line, const char* separators, char** position);

// Splits the line with the access-control tokenizer until it finds no more
// tokens or an error; tokens[0..*count) and a null pointer.  0; 2002 syntax
// error (the tokens before the error are in the array); 6001 more than
// kConfigMaxTokens tokens; 3 when count or tokens is null.
// REQUIRES: tokens has kConfigTokenArraySize slots.
gslstatus gslfcfVFpParseLine(char* line, int32_t* count, char** tokens);

// The next token of the access-control tokenizer; null at the end of the line
// (*status 0) or on a syntax error (*status 2002, traced under 0x80).
// *status is set to 0 at the start of every call.  line and position as for
// gslfcfCStrtokQuote.  REQUIRES: status and position are not null.
char* gslfcfUStrtokQuote(char* line, const char* separators, gslstatus* status,
                         char** position);

// ---------------------------------------------------------------------------
// Reading system entries
// ---------------------------------------------------------------------------

// The entries the loaders read.  All are stored in normalized form.
constexpr char kSubschemaEntryDn[] = "cn=subschemasubentry";
constexpr char kCatalogEntryDn[] = "cn=catalogs";
constexpr char kCatalogAttribute[] = "krvxIndexedAttribute";
// The attribute of access directives; never configuration.
constexpr char kAciAttributeName[] = "krvxaci";

// Reads the entry dn (normalized; "" for the root) with a base search of the
// store: no operation, no filter, user values (no attribute list), a search
// size limit of sizeLimit.  0 and *result (the list, owned by the caller;
// null when the entry does not exist, whether or not its parents do);
// otherwise the search's code (gsldpSearchStart) and *result null.
// REQUIRES: result is not null.
gslstatus gslsfcfReadBaseEntry(StoreConnection* connection, Backend* backend, const char* dn,
                               int32_t sizeLimit, Entry** result);

// ---------------------------------------------------------------------------
// Configuration sets
//
// The server parameters are stored in configuration set entries: set n of
// the LDAP server is "cn=configset<n>,cn=zrdldapd,cn=subconfigsubentry", of
// the replication server the same below "cn=zrdrepld,cn=subconfigsubentry".
// Set 0 holds the defaults; set n is read after it and overrides it.  The
// parameters are copied into the DseConfig; the programs store them and do
// not otherwise act on them.
// ---------------------------------------------------------------------------

// 1 selects the built-in parameters below instead of the stored sets.  0 at
// start-up; the programs never set it.
extern int32_t ignoreConfigSet;

// The setting that gives the wallet password of the built-in parameters
// (used only when ignoreConfigSet is 1; no password is compiled in).  Unset,
// the password is empty.  A value of kDseWalletFieldSize bytes or more is
// refused (the password stays empty).  It is never traced.
constexpr char kWalletPasswordSetting[] = "KORVEX_WALLET_PASSWORD";

// The built-in parameters.
constexpr int32_t kBuiltinDebugLevel = 0;
constexpr int32_t kBuiltinMaxConnections = 10;
constexpr char kBuiltinWalletUrl[] = "file://";
constexpr int32_t kBuiltinSslAuthentication = 1;
constexpr int32_t kBuiltinServerProcs = 2;
constexpr int32_t kBuiltinSslEnable = 0;
constexpr int32_t kBuiltinSslPort = 636;

// The parents of the two servers' configuration sets.
constexpr char kLdapConfigParent[] = "cn=zrdldapd,cn=subconfigsubentry";
constexpr char kReplConfigParent[] = "cn=zrdrepld,cn=subconfigsubentry";
// A configuration set DN buffer; DseConfig::configSetDn has this size.
constexpr size_t kConfigSetDnSize = 256;
// Size limit of the search of one configuration set.
constexpr int32_t kConfigSetSearchLimit = 15;
// A stored krvxserverprocs of 0 (or not a number) stands for this many.
constexpr int32_t kDefaultServerProcs = 2;

// Write the DN of configuration set n of the LDAP server (gslfcfBuildLDAPDN)
// or of the replication server (gslfcfBuildREPLDN) into buffer.  0; 3 for a
// negative n or a buffer that does not hold the DN (buffer then empty, when
// it has a byte).  A buffer of kConfigSetDnSize bytes holds every DN.
gslstatus gslfcfBuildLDAPDN(std::span<char> buffer, int32_t n);
gslstatus gslfcfBuildREPLDN(std::span<char> buffer, int32_t n);

// Reads configuration set 0 and, when n is not 0, set n of the LDAP server
// (sets between them are not read) and applies every attribute of each, in
// order, with gslsfcfLoadConfigParams, so set n overrides set 0 and the last
// of several values wins; then copies the DN of the last set read into
// config->configSetDn.  With ignoreConfigSet 1 the built-in parameters are
// stored instead and nothing is read.
//   0: read (a missing set applies nothing; no message).
//   the search's code: a set could not be read (traced with its DN under
//     0x1); parameters of sets read before it stay in force and configSetDn
//     is not changed.
//   3: a value refused by gslsfcfLoadConfigParams (the others are applied),
//     a negative n, or a refused wallet password setting.
// result (may be null: the entry is then released) receives the resulting
// configuration entry, owned by the caller: the set-0 entry with set n merged
// in (gslfcfCreateNewConfigEntry) when both exist, else the one that exists,
// else null; always null with ignoreConfigSet 1 or on a failed search.
// REQUIRES: config and its store connection; backend governs the search.
gslstatus gslsfcfZConfigLDAPServer(DseConfig* config, Backend* backend, int32_t n, Entry** result);
// The same for the replication server's sets, read but not applied: no
// built-in parameters, no parameter and no configSetDn is changed.
gslstatus gslsfcfCConfigREPLServer(DseConfig* config, Backend* backend, int32_t n, Entry** result);

// Applies one attribute of a configuration set entry to config, each value in
// turn (so the last value wins).  Names are compared without regard to case:
//   krvxdebuglevel -> debugLevel         krvxmaxcc -> maxConnections
//   krvxsslauthentication -> sslAuthentication   krvxsslenable -> sslEnable
//   krvxsslport -> sslPort      krvxserverprocs -> serverProcs (0 stores 2)
//   krvxsslwalleturl -> sslWalletUrl     krvxsslwalletpasswd -> sslWalletPassword
// Numbers are read as decimal integers (leading blanks, a sign, digits; 0
// when there are none; saturated beyond 32 bits).  Any other attribute
// changes nothing.  0; 3 for a wallet text of kDseWalletFieldSize bytes or
// more, which is refused rather than cut (the field keeps its earlier text),
// or a null config.
gslstatus gslsfcfLoadConfigParams(DseConfig* config, const Attribute* attribute);

// Merges configuration entry setN into set0: set0 takes copies of setN's DN
// and normalized DN (when both have a DN), and every attribute of setN that
// has values replaces the values of set0's attribute of that type (without
// regard to case), or is added to set0 when set0 has none.  0; 24 (set0 may
// then hold part of the merge; every value array stays whole); 3 for a null
// entry.  config is not read.
gslstatus gslfcfCreateNewConfigEntry(DseConfig* config, Entry* setN, Entry* set0);

// ---------------------------------------------------------------------------
// Subschema and catalog
// ---------------------------------------------------------------------------

// A schema definition is copied into a line buffer of this size before it is
// split, so it holds at most kSchemaLineSize - 1 bytes; a longer one is
// refused, never cut.
constexpr size_t kSchemaLineSize = 2000;

// Loads "cn=subschemasubentry" into a new schema, new attribute and object
// class hashes and the krvxentrydn pseudo type, and installs them in the
// Backend and every AdminDomain, releasing the old ones.  All or nothing: on
// any failure the Backend keeps its previous registry and nothing new stays
// allocated.  The store connection is config's, else the operation's.  When
// the entry carries krvxaci, its directives are then reloaded (a modify
// reload, gslfcfReloadACLs) onto its node of the Backend's access-control
// node table; group= clauses are checked on the same store connection.
//   0 installed (and directives loaded, when any).
//   24 no memory for a hash or the schema head; 6001 no store connection;
//   1201 the entry could not be read or does not exist; the codes of
//   gslfcfGLoadSchemaValues (a definition refused: nothing is installed).
//   The reload's code (2002, 6001, 24, ...): the schema is installed, the
//   directives are not (traced under 0x80 and 0x1).
// REQUIRES: start-up thread; the Backend's registry is empty or was installed
// by these loaders.
gslstatus gslfcfZLoadSubSchemaEntry(DseConfig* config, Backend* backend, Operation* operation);

// Parses every value of attribute into schema and the hashes when it is
// attributeTypes, objectClasses or matchingRules (names without regard to
// case; any other attribute is ignored), values numbered from 1 in the
// traces.  Stops at the first failure: 6001 a definition longer than
// kSchemaLineSize - 1 bytes or of more than kConfigMaxTokens tokens; the
// schema parser's codes (1023, 1025, 1026, 1027, 2, 3, 24, gslsfsch.h).
// Definitions parsed before the failure stay in schema and the hashes (the
// caller discards them).
gslstatus gslfcfGLoadSchemaValues(LdapSchema* schema, const Attribute* attribute,
                                  LhtStrTable* attributeHash, LhtStrTable* objectClassHash);

// Loads "cn=catalogs": every value of its krvxIndexedAttribute, normalized
// as an attribute name (gslfatBAttrNormalize), goes once into a new index
// hash (keys are owned copies; values null), which replaces the Backend's
// (released with its keys); indexedCount counts the values, duplicates
// included.  An entry without the attribute installs an empty hash and 0.
// 0 (also when the entry does not exist: the index hash is left as it is);
// the search's code; 2 the hash cannot be made; 24 no memory for a name
// (nothing installed).
// REQUIRES: start-up thread; config and its store connection.
gslstatus gslsfcfLoadCatalogEntry(DseConfig* config, Backend* backend);

// Releases the Backend's whole registry (schema head and records, pseudo
// type, attribute and object class hashes, index hash and its keys) and
// empties it and the registry members of every AdminDomain.  indexedCount
// becomes 0.  Null does nothing.
// REQUIRES: the registry was installed by these loaders (or is empty);
// nobody reads it meanwhile.
void gslsfcfReleaseRegistry(Backend* backend);

// ---------------------------------------------------------------------------
// Root entry
// ---------------------------------------------------------------------------

// Load modes of gslsfcfLoadDSE: the LDAP server's configuration sets are
// read and applied in this mode; any other reads the replication server's.
constexpr int32_t kDseLoadLdapServer = 2;

// What the root entry names while it is applied: its naming contexts and
// subschema subentry DNs, each a null-terminated array of owned strings
// sized to the entry (count strings before the null pointer).  Zero-filled
// it is empty.  Released with gslfcfHFreeDSE.
struct DseScratch {
  char** namingContexts;
  uint32_t namingContextCount;
  char** subschemaEntries;
  uint32_t subschemaCount;
};

// Loads the root entry, its naming contexts, the subschema subentry, the
// catalog and the configuration set n (mode kDseLoadLdapServer: applied to
// config; other modes: the replication server's, read only):
//   1. the root entry's attributes (but krvxaci) go to the Backend's limits,
//      names and passwords and to the naming contexts (gslsfurUpdtRootDSE);
//   2. the registry is emptied, a new index hash made and the access-control
//      node table created (gslfapBCreateAclNodeTable);
//   3. each naming context gets its AdminDomain (one for names that differ
//      only in case, in root-entry order); while the Backend has no schema
//      the subschema (gslfcfZLoadSubSchemaEntry) and the catalog are loaded
//      for it, so a failed schema load is tried again for the next context;
//   4. the configuration set is read.  Its failures, and a failed reload of
//      the subschema subentry's directives, are traced and do not fail the
//      load (the programs do not use them).
// It also installs the store's existence test as gslfapExistenceCheck when
// none is set, so that group= directives are checked.
// Codes (cause, when not null, receives the underlying code, else 0):
//   0 loaded.  A root entry without naming contexts loads neither schema
//     nor catalog, and that is 0 too.
//   3 config or backend is null.
//   GSL_DSE_NO_BACKEND *backend is null ("Backend structure is NULL").
//   GSL_DSE_ROOT_SEARCH_FAILED the root entry's search failed (cause: its
//     code); nothing was changed.
//   GSL_DSE_INDEX_HASH_FAILED the index hash could not be made (cause 2);
//     the registry is empty.
//   GSL_NO_MEMORY an AdminDomain could not be made; nothing after it (the
//     later naming contexts, the configuration set) is loaded.
//   GSL_DSE_SCHEMA_NOT_LOADED the root entry names naming contexts but no
//     schema could be installed (cause: the last subschema load's code).
//   GSL_DSE_CATALOG_FAILED the catalog entry's search failed (cause: its
//     code); the index hash stays empty.
// The first four leave nothing a search could use; the caller reports the
// failure (gslsfcfLoadFailureText) and ends.
// REQUIRES: start-up thread; config->store is a connection of the store;
// the Backend's registry is empty or was installed by these loaders.
gslstatus gslsfcfLoadDSE(DseConfig* config, Backend** backend, int32_t n, int32_t mode,
                         gslstatus* cause = nullptr);

// A sentence saying what a code of gslsfcfLoadDSE means, for the message of
// the program that ends on it; null for 0 and for codes it never returns.
const char* gslsfcfLoadFailureText(gslstatus status);

// Applies every attribute of every entry of list with gslfcfProcessDSEAttr;
// with skipAci 1 krvxaci is passed over.  0; 6001 for an empty list or when
// an attribute could not be applied (traced; the attributes before it are
// applied, the rest are not).
gslstatus gslsfurUpdtRootDSE(DseConfig* config, Backend* backend, DseScratch* scratch,
                             Entry* list, int32_t skipAci);

// Applies one root-entry attribute (names without regard to case; any other
// attribute changes nothing):
//   krvxsuname, krvxsupassword, krvxguname, krvxgupassword, krvxprname,
//   krvxprpassword: a copy of the first value (all its bytes) replaces the
//     Backend's text (an old password is wiped before it is released);
//   krvxsizelimit, krvxtimelimit, krvxuseencrypt, krvxauditlevel: the decimal
//     integer of the first value (as gslsfcfLoadConfigParams reads numbers);
//   krvxservermode: readOnly 1 when the first value is "r" in either case;
//   namingcontexts, subschemasubentry: copies of every non-empty value, in
//     order, replace the scratch array.
// 0; 24 no memory (for an array: the values copied so far are kept).
// REQUIRES: backend and scratch are not null.
gslstatus gslfcfProcessDSEAttr(DseConfig* config, Backend* backend, DseScratch* scratch,
                               const Attribute* attribute);

// Appends node at the end of the list *head.  REQUIRES: head, node not null;
// node->next is null.
void gslfcfIAdminAppend(AdminDomain** head, AdminDomain* node);

// Releases the strings and arrays of scratch and empties it (the record
// itself is the caller's).  Null does nothing.
void gslfcfHFreeDSE(DseScratch* scratch);

#endif  // KORVEX_GSLSFCF_H_
