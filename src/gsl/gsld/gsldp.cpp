// Store connection: logon as the common schema user, role enabling, cursor
// cache.
#include "korvex/gsldp.h"

#include <cstdlib>
#include <cstring>

#include "gsl/gsld/gsldf_internal.h"
#include "gsl/gsld/gsldp_internal.h"
#include "korvex/gsldf.h"
#include "korvex/gslu.h"
#include "korvex/gsludes.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "platform/charset.h"
#include "platform/dbclient.h"

namespace {

// The role columns hold the longest text the cipher makes of a credential
// (plain texts stay below kGsluuDesPlainTextLimit bytes) and its NUL, so a
// valid row is never cut; the deciphered texts get the matching room.
constexpr uint32_t kRoleCipherTextSize =
    16 * ((kGsluuDesPlainTextLimit - 1) / 8 + 1) + 1;
constexpr uint32_t kRolePlainTextSize = 8 * ((kRoleCipherTextSize - 1) / 16) + 1;
// The role statement: both credentials and the fixed words around them.
constexpr uint32_t kRoleStatementSize = 4096;
constexpr char kRoleStatementFormat[] =
    "begin sys.dbms_session.set_role( '%s identified by %s' );  end;";
static_assert(kRoleStatementSize > 2 * kRolePlainTextSize + sizeof kRoleStatementFormat);

// Buffers that hold a secret are wiped when they go out of scope, on every
// path out of gsdsiConnect.
template <size_t N>
struct SecretBuffer {
  char text[N] = {};
  ~SecretBuffer() { explicit_bzero(text, N); }
};

// True when text is a usable credential: at least one character, every
// character well-formed UTF-8 and none a control character.  A row
// deciphered with the wrong key gives bytes that fail this.
bool IsCredentialText(const char* text, uint32_t length) {
  if (length == 0) return false;
  CharsetCursor c;
  charsetCursorOpen(&c, text, length, charsetUtf8());
  for (; !charsetAtEnd(c); charsetAdvance(&c)) {
    const int32_t cp = charsetCodePoint(c);
    if (cp == kCharsetInvalid || cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0))
      return false;
  }
  return true;
}

// The connect's own notes are store traces: the tools say what failed in
// their message, so these show only when store tracing is asked for.
void TraceCode(const char* format, int32_t code) {
  gslufpFLog(kTraceStore, format, {GsluArg::Int32(&code)});
}

// Deciphers one credential column into plain.  0; GSL_KEY_UNUSABLE when no
// usable key is configured; GSL_DECIPHER_FAILED otherwise.
gslstatus DecipherCredential(const StoreConnection* connection, const char* cipher,
                             int16_t indicator, char* plain, uint32_t capacity) {
  if (indicator != 0) return GSL_DECIPHER_FAILED;  // null, or cut (cannot happen)
  uint32_t length = 0;
  const gslstatus rc =
      gsluuDesCipher(cipher, static_cast<uint32_t>(strlen(cipher)), plain, capacity, &length,
                     kGsluuDesDecipher, connection->language, connection->charset);
  if (rc == GSL_KEY_UNUSABLE) return rc;
  if (rc != GSL_SUCCESS || !IsCredentialText(plain, length)) return GSL_DECIPHER_FAILED;
  return GSL_SUCCESS;
}

// Reads the role row, deciphers it and enables the role on the work cursor.
gslstatus EnableRole(StoreConnection* connection) {
  DbCursor* work = &connection->workCursor;
  SecretBuffer<kRoleCipherTextSize> key0;
  SecretBuffer<kRoleCipherTextSize> key1;
  int16_t indicators[2] = {0, 0};
  DbRc rc = dbcOpen(work, &connection->logon);
  if (rc == kDbOk) rc = dbcParse(work, kStoreRoleQuery, -1, false);
  if (rc == kDbOk) rc = dbcDefine(work, 1, key0.text, kRoleCipherTextSize, kDbTypeText, &indicators[0]);
  if (rc == kDbOk) rc = dbcDefine(work, 2, key1.text, kRoleCipherTextSize, kDbTypeText, &indicators[1]);
  if (rc == kDbOk) rc = dbcExecuteFetch(work, 1);
  // One row, also when it was the last: kDbNoData with a row counted.
  if (rc == kDbNoData && work->rowsProcessed == 1) rc = kDbOk;
  if (rc != kDbOk) {
    TraceCode("Error fetching Role from Database:%d\n", rc);
    return rc;
  }

  SecretBuffer<kRolePlainTextSize> roleName;
  SecretBuffer<kRolePlainTextSize> rolePassword;
  gslstatus status =
      DecipherCredential(connection, key0.text, indicators[0], roleName.text, kRolePlainTextSize);
  if (status != GSL_SUCCESS) {
    gslufpFLog(kTraceStore, "Error decrypting RoleName\n");
    return status;
  }
  status = DecipherCredential(connection, key1.text, indicators[1], rolePassword.text,
                              kRolePlainTextSize);
  if (status != GSL_SUCCESS) {
    gslufpFLog(kTraceStore, "Error decrypting RolePassword\n");
    return status;
  }

  // The statement holds the password: it goes to the client only, which
  // never passes it on to a text (the role is enabled by name).
  SecretBuffer<kRoleStatementSize> statement;
  if (gsluFormatTyped(statement.text, kRoleStatementSize, kRoleStatementFormat,
                      {GsluArg::Text(roleName.text), GsluArg::Text(rolePassword.text)}) < 0) {
    gslufpFLog(kTraceStore, "Error Setting Role\n");
    return GSL_GENERAL_FAILURE;
  }
  rc = dbcParse(work, statement.text, -1, false);  // drops the defines on key0 / key1
  if (rc == kDbOk) rc = dbcExecute(work);
  if (rc != kDbOk) {
    gslufpFLog(kTraceStore, "Error Setting Role\n");
    return rc;
  }
  return GSL_SUCCESS;
}

// Logs off and releases a connection that is being given up.
void ReleaseConnection(StoreConnection* connection) {
  gsldbd_EndBValWindow(connection);
  gsldf_detail::FreePackRead(connection);
  if (connection->workCursor.statement != nullptr) dbcClose(&connection->workCursor);
  if (connection->logon.session != nullptr) dbcLogoff(&connection->logon);
  gslumfFree(connection->context, connection);
}

}  // namespace

gslstatus gsdsiConnect(const ConnectParams* params, StoreConnection** connection) {
  GsluContext* ctx = gsluResolveContext(nullptr);
  if (connection == nullptr) return GSL_BAD_ARGUMENT;
  *connection = nullptr;
  if (params == nullptr || ctx == nullptr) return GSL_BAD_ARGUMENT;
  const size_t connectLength = strnlen(params->connectString, kConnectStringSize);
  if (connectLength == kConnectStringSize) return GSL_BAD_ARGUMENT;

  auto* store = static_cast<StoreConnection*>(gslumcCalloc(ctx, 1, sizeof(StoreConnection)));
  if (store == nullptr) {
    gslufpFLog(kTraceAnyError, "Error Allocating lpNewContext structure\n");
    return GSL_NO_MEMORY;
  }
  store->context = ctx;
  store->language = ctx->internalLanguage;
  store->charset = ctx->charsetContext;
  memcpy(store->connectString, params->connectString, connectLength);

  // The login role: the connect string's user, else the common user; its
  // password: the connect string's, else the setting, else (empty) libpq's
  // sources.
  const char* password = std::getenv(kStoreCommonPasswordSetting);
  const DbRc logon = dbcLogon(&store->logon, kStoreCommonUser,
                              password != nullptr ? password : "", store->connectString);
  gsldpNoteConnectFailure(nullptr);
  if (logon != kDbOk) {
    TraceCode("Error Connecting to Database:%d\n", logon);
    gsldpNoteConnectFailure(&store->logon);
    gslumfFree(ctx, store);
    return logon;
  }

  gslstatus status = EnableRole(store);
  if (status == GSL_SUCCESS) {
    status = gsldpzInitCursorCache(store);
    if (status != GSL_SUCCESS) gslufpFLog(kTraceStore, "Error Initializing Cursor Cache\n");
  }
  if (status != GSL_SUCCESS) {
    gsldpNoteConnectFailure(&store->logon);
    ReleaseConnection(store);
    return status;
  }
  store->batchSize = kStoreBatchSize;
  *connection = store;
  return GSL_SUCCESS;
}

gslstatus gsldpzInitCursorCache(StoreConnection* connection) {
  if (connection == nullptr) return GSL_CONTEXT_NOMEM;
  for (uint32_t k = 0; k < kStoreCursorCacheSlots; ++k) {
    DbCursor* cursor = &connection->cursorCache[k];
    DbRc rc = dbcOpen(cursor, &connection->logon);
    if (rc != kDbOk) return rc;
    rc = dbcParse(cursor, gsldcuCursorCache[k], -1, true);
    if (rc != kDbOk) return rc;
  }
  return GSL_SUCCESS;
}

void gsdsiDisconnect(StoreConnection* connection) {
  if (connection == nullptr) return;
  // Logging off closes the cache cursors with the work cursor.
  ReleaseConnection(connection);
}
