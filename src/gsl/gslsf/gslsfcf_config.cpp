// Configuration sets: the DNs of the sets, their search, the parameters they
// give the DseConfig, and the merge of set n into set 0.
//
// The wallet password is a secret: it is copied into the DseConfig and
// nowhere else, and no trace here holds a value of any parameter.
#include <cstdlib>
#include <cstring>

#include "korvex/gslsfbe.h"
#include "korvex/gslsfcf.h"
#include "korvex/gslsfen.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"

int32_t ignoreConfigSet = 0;

namespace {

void Trace(uint32_t mask, const char* text) { gslufpFLog(mask, "%s", {GsluArg::Text(text)}); }

gslstatus BuildSetDn(std::span<char> buffer, int32_t n, const char* parent) {
  if (!buffer.empty()) buffer[0] = '\0';
  if (n < 0) return GSL_BAD_ARGUMENT;
  GsluTextBuilder dn(buffer);
  dn.Add("cn=configset").AddDecimal(n).Add(',').Add(parent);
  return dn.ok() ? GSL_SUCCESS : GSL_BAD_ARGUMENT;
}

// The integer parameters of a configuration set.
struct NumberParameter {
  const char* name;
  int32_t DseConfig::*field;
};
constexpr NumberParameter kNumberParameters[] = {
    {"krvxdebuglevel", &DseConfig::debugLevel},
    {"krvxmaxcc", &DseConfig::maxConnections},
    {"krvxsslauthentication", &DseConfig::sslAuthentication},
    {"krvxsslenable", &DseConfig::sslEnable},
    {"krvxsslport", &DseConfig::sslPort},
    {"krvxserverprocs", &DseConfig::serverProcs},
};

// The text parameters: fixed fields of the DseConfig.
struct TextParameter {
  const char* name;
  char (DseConfig::*field)[kDseWalletFieldSize];
};
constexpr TextParameter kTextParameters[] = {
    {"krvxsslwalleturl", &DseConfig::sslWalletUrl},
    {"krvxsslwalletpasswd", &DseConfig::sslWalletPassword},
};

// Copies a text parameter into its field; a text that does not fit is
// refused and the field keeps what it had.
gslstatus CopyText(const berval* value, char (&field)[kDseWalletFieldSize]) {
  const size_t length = strnlen(value->bv_val, value->bv_len);
  if (length >= sizeof field) return GSL_BAD_ARGUMENT;
  std::memcpy(field, value->bv_val, length);
  std::memset(field + length, 0, sizeof field - length);
  return GSL_SUCCESS;
}

void ApplyBuiltins(DseConfig* config, gslstatus* status) {
  config->debugLevel = kBuiltinDebugLevel;
  config->maxConnections = kBuiltinMaxConnections;
  gslfcfBuildLDAPDN(config->configSetDn, 0);
  gslusspStrcpy(nullptr, config->sslWalletUrl, kBuiltinWalletUrl);
  explicit_bzero(config->sslWalletPassword, sizeof config->sslWalletPassword);
  const char* password = std::getenv(kWalletPasswordSetting);
  if (password != nullptr && strnlen(password, kDseWalletFieldSize) >= kDseWalletFieldSize) {
    Trace(kTraceAnyError, "The wallet password setting is too long; no wallet password is set\n");
    *status = GSL_BAD_ARGUMENT;
  } else if (password != nullptr) {
    std::memcpy(config->sslWalletPassword, password, std::strlen(password));
  }
  config->sslAuthentication = kBuiltinSslAuthentication;
  config->serverProcs = kBuiltinServerProcs;
  config->sslEnable = kBuiltinSslEnable;
  config->sslPort = kBuiltinSslPort;
}

// What reading the sets found.
struct SetsRead {
  Entry* set0 = nullptr;
  Entry* setN = nullptr;
  gslstatus searchStatus = GSL_SUCCESS;  // a set that could not be read
  gslstatus applyStatus = GSL_SUCCESS;   // the first value refused
};

// Reads sets 0 and n (when not 0) below parent, applying each when apply is
// set; lastDn receives the DN of the set searched last.  After a failed
// search nothing is kept.
SetsRead ReadSets(DseConfig* config, Backend* backend, int32_t n, const char* parent, bool apply,
                  char (&lastDn)[kConfigSetDnSize]) {
  SetsRead read;
  const int32_t sets[] = {0, n};
  const int32_t setCount = n != 0 ? 2 : 1;
  for (int32_t s = 0; s < setCount; ++s) {
    Entry* found = nullptr;
    read.searchStatus = BuildSetDn(lastDn, sets[s], parent);
    if (read.searchStatus == GSL_SUCCESS)
      read.searchStatus =
          gslsfcfReadBaseEntry(config->store, backend, lastDn, kConfigSetSearchLimit, &found);
    if (read.searchStatus != GSL_SUCCESS) {
      gslufpFLog(kTraceEntryExit,
                 "SUBCONFIG SubEntry %s search failed in gslsfcfZConfigLDAPServer\n",
                 {GsluArg::Text(lastDn)});
      gslfenCEntryListFree(read.set0);
      read.set0 = nullptr;
      return read;
    }
    for (const Entry* e = found; apply && e != nullptr; e = e->next) {
      for (const Attribute* a = e->attrs; a != nullptr; a = a->next) {
        const gslstatus applied = gslsfcfLoadConfigParams(config, a);
        if (read.applyStatus == GSL_SUCCESS) read.applyStatus = applied;
      }
    }
    (s == 0 ? read.set0 : read.setN) = found;
  }
  return read;
}

// The entry the read functions hand back: the set-0 entry with set n merged
// in when both exist, else the one that exists.  Into *result, or released.
void HandBack(DseConfig* config, SetsRead* read, Entry** result) {
  Entry* entry = read->set0 != nullptr ? read->set0 : read->setN;
  if (read->set0 != nullptr && read->setN != nullptr) {
    if (gsluscmStrcmp(nullptr, read->set0->dn, read->setN->dn) != 0)
      gslfcfCreateNewConfigEntry(config, read->setN, read->set0);
    gslfenCEntryListFree(read->setN);
  }
  if (result != nullptr) {
    *result = entry;
  } else {
    gslfenCEntryListFree(entry);
  }
}

// Replaces the values of to by copies of the values of from.
gslstatus ReplaceValues(Attribute* to, const Attribute* from) {
  berval** copies = nullptr;
  const gslstatus status = gslfvaBValueAdd(&copies, from->vals);
  if (status != GSL_SUCCESS) {
    gsledePBerBvecfree(copies);
    return status;
  }
  gsledePBerBvecfree(to->vals);
  to->vals = copies;
  // The counts the data model keeps with the array are found afresh.
  to->valCount = 0;
  to->valRoom = 0;
  return GSL_SUCCESS;
}

// The two read functions: the LDAP server's sets are applied (or the
// built-in parameters stored), the replication server's only read.
gslstatus ReadServerSets(DseConfig* config, Backend* backend, int32_t n, bool ldap,
                         Entry** result) {
  if (result != nullptr) *result = nullptr;
  Trace(kTraceEntryExit,
        ldap ? "Entry gslsfcfZConfigLDAPServer \n" : "Entry gslsfcfCConfigREPLServer \n");
  if (config == nullptr) return GSL_BAD_ARGUMENT;
  gslstatus status = GSL_SUCCESS;
  if (ldap && ignoreConfigSet == 1) {
    ApplyBuiltins(config, &status);
  } else {
    char lastDn[kConfigSetDnSize] = {};
    SetsRead read =
        ReadSets(config, backend, n, ldap ? kLdapConfigParent : kReplConfigParent, ldap, lastDn);
    if (read.searchStatus == GSL_SUCCESS) {
      if (ldap) gslusspStrcpy(nullptr, config->configSetDn, lastDn);
      HandBack(config, &read, result);
    }
    status = read.searchStatus != GSL_SUCCESS ? read.searchStatus : read.applyStatus;
  }
  Trace(kTraceEntryExit, "Exit gslsfcfZConfigLDAPServer \n");
  return status;
}

}  // namespace

gslstatus gslfcfBuildLDAPDN(std::span<char> buffer, int32_t n) {
  return BuildSetDn(buffer, n, kLdapConfigParent);
}

gslstatus gslfcfBuildREPLDN(std::span<char> buffer, int32_t n) {
  return BuildSetDn(buffer, n, kReplConfigParent);
}

gslstatus gslsfcfLoadConfigParams(DseConfig* config, const Attribute* attribute) {
  if (config == nullptr) return GSL_BAD_ARGUMENT;
  if (attribute == nullptr || attribute->type == nullptr || attribute->vals == nullptr)
    return GSL_SUCCESS;
  for (const NumberParameter& p : kNumberParameters) {
    if (gslusicStrcasecmp(nullptr, attribute->type, p.name) != 0) continue;
    for (berval** v = attribute->vals; *v != nullptr; ++v) {
      config->*p.field = gslusicIsatoi(nullptr, (*v)->bv_val);
      if (p.field == &DseConfig::serverProcs && config->serverProcs == 0)
        config->serverProcs = kDefaultServerProcs;
    }
    return GSL_SUCCESS;
  }
  for (const TextParameter& p : kTextParameters) {
    if (gslusicStrcasecmp(nullptr, attribute->type, p.name) != 0) continue;
    gslstatus status = GSL_SUCCESS;
    for (berval** v = attribute->vals; *v != nullptr; ++v) {
      if (CopyText(*v, config->*p.field) != GSL_SUCCESS) {
        gslufpFLog(kTraceAnyError, "a value of %s longer than 255 bytes is refused\n",
                   {GsluArg::Text(p.name)});
        status = GSL_BAD_ARGUMENT;
      }
    }
    return status;
  }
  return GSL_SUCCESS;
}

gslstatus gslfcfCreateNewConfigEntry(DseConfig* /*config*/, Entry* setN, Entry* set0) {
  if (setN == nullptr || set0 == nullptr) return GSL_BAD_ARGUMENT;
  if (setN->dn != nullptr && set0->dn != nullptr) {
    char* dn = gslussdStrdup(nullptr, setN->dn);
    char* ndn = setN->ndn != nullptr ? gslussdStrdup(nullptr, setN->ndn) : nullptr;
    if (dn == nullptr || (setN->ndn != nullptr && ndn == nullptr)) {
      if (dn != nullptr) gslumfFree(nullptr, dn);
      return GSL_NO_MEMORY;
    }
    gslumfFree(nullptr, set0->dn);
    if (set0->ndn != nullptr) gslumfFree(nullptr, set0->ndn);
    set0->dn = dn;
    set0->ndn = ndn;
  }
  for (const Attribute* from = setN->attrs; from != nullptr; from = from->next) {
    if (from->vals == nullptr || from->vals[0] == nullptr) continue;
    Attribute* to = gslfatEAttrFind(set0->attrs, from->type);
    gslstatus status;
    if (to != nullptr) {
      status = ReplaceValues(to, from);
    } else {
      status = gslfatDAttrMerge(set0, from->type, from->attrNumber, from->vals, nullptr);
    }
    if (status != GSL_SUCCESS) return status;
  }
  return GSL_SUCCESS;
}

gslstatus gslsfcfZConfigLDAPServer(DseConfig* config, Backend* backend, int32_t n,
                                   Entry** result) {
  return ReadServerSets(config, backend, n, true, result);
}

gslstatus gslsfcfCConfigREPLServer(DseConfig* config, Backend* backend, int32_t n,
                                   Entry** result) {
  return ReadServerSets(config, backend, n, false, result);
}
