// Status codes shared by every module of the directory library.
//
// Functions return an unsigned 32-bit status, 0 for success.  The numbers are
// part of the library's contract (callers and messages test them), so they are
// written out here once and used by name.
#ifndef KORVEX_STATUS_H_
#define KORVEX_STATUS_H_

#include <cstdint>

using gslstatus = uint32_t;

enum : gslstatus {
  GSL_SUCCESS = 0,
  GSL_PLATFORM_FAILED = 2,       // a platform service failed
  GSL_BAD_ARGUMENT = 3,          // bad argument, or not available
  GSL_CONTEXT_NOMEM = 5,         // no memory for the context; store-layer database error; bad scope
  GSL_FILE_ERROR = 6,            // file open, read or write failed
  GSL_KEY_UNUSABLE = 7,          // the DES key setting is absent or unusable
  GSL_DECIPHER_FAILED = 8,       // a stored credential cannot be deciphered
  GSL_NOT_TRANSLATABLE = 15,     // a filter that cannot be turned into SQL
  GSL_NO_NORMALIZATION = 18,     // no normalization for a matching rule
  GSL_INVALID_DN = 21,           // malformed DN
  GSL_NO_MEMORY = 24,            // memory exhausted
  GSL_ATTR_UNDEFINED = 1018,     // attribute type not in the schema
  GSL_NO_MATCHING_RULE = 1019,   // no rule on the superior chain / attribute not supported
  GSL_BAD_OID = 1023,            // bad object identifier
  GSL_DUPLICATE_NAME = 1025,     // duplicate name
  GSL_UNKNOWN_RULE = 1026,       // unknown matching rule
  GSL_UNKNOWN_SYNTAX = 1027,     // unknown syntax
  GSL_NO_MATCH = 1010,           // an entry does not match a filter
  GSL_ATTR_ABSENT = 1022,        // the attribute of a filter term is absent from the entry
  GSL_BASE_MISSING = 1201,       // the base and all its ancestors are missing
  GSL_NO_FILTER = 1202,          // no filter
  GSL_SIZE_LIMIT = 1203,         // size limit reached
  GSL_TIME_LIMIT = 1204,         // time limit passed
  GSL_ABANDONED = 1900,          // operation abandoned
  GSL_ACL_ERROR = 2002,          // access-directive error
  GSL_GENERAL_FAILURE = 6001,    // general failure
  // Why the start-up load of the root entry (gslsfcfLoadDSE) could not give
  // the Backend what every later search needs.
  GSL_DSE_NO_BACKEND = 6101,          // no Backend to load into
  GSL_DSE_ROOT_SEARCH_FAILED = 6102,  // the root entry could not be read
  GSL_DSE_INDEX_HASH_FAILED = 6103,   // the index hash could not be made
  GSL_DSE_SCHEMA_NOT_LOADED = 6104,   // the stored schema could not be installed
  GSL_DSE_CATALOG_FAILED = 6105,      // the catalog entry could not be read
};

#endif  // KORVEX_STATUS_H_
