// The statement texts of the cursor cache.
//
// Slot k of every store connection is opened and parsed (deferred) with text
// k at connect, so the search layer never parses the statements it reuses.
// Texts are written in the store layer's dialect (platform/sqldialect.h) for
// this store's tables (korvex/store_layout.h); tests/unit/store_layout_test
// checks the names they spell against it.
//
// attrseq is the per-entry sequence of an entry's values (their load order);
// every read that feeds entry assembly orders by (entryid, attrseq)
// (gsld_sqlshape.h), so it returns one entry's rows together and in their
// stored order.
//
// Only the entry reads (0-8, 65), the binary read (22) and the spare cursors
// (20, 21, 62, 64) serve the export.  The other slots hold the directory
// server's update, change-log and replication statements; the export never
// executes them, but each one translates and prepares on both engines.
#include "gsl/gsld/gsld_sqlshape.h"
#include "korvex/gsldp.h"

namespace {

// The entry reads of slots 0-8 and 65 share their shape: all values of the
// one entry whose RDN is :szCommonName and whose reversed parent DN is
// :szBaseDomain.  One entry is found by its key in the DN index: no ORDERED
// hint, which would have the entry table read along its row ids (the plan
// of a read of many entries) and so scan it whole for one entry.
#define KORVEX_ENTRY_READ_HEAD                                                         \
  "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn PN_DN) */ "   \
  "store.entryid, AttrName, NVL(AttrVal,' '), attrkind"
#define KORVEX_ENTRY_READ_VERSION ", NVL(AttrVer,' ')"
#define KORVEX_ENTRY_READ_FROM                                                         \
  " FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND "              \
  "dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid"
#define KORVEX_ENTRY_READ_NAMES " AND attrname in (:an0, :an1, :an2, :an3)"
#define KORVEX_ENTRY_READ_ORDER KORVEX_ENTRY_ROWS_ORDER

// The change-log reads of slots 11-16, 57 and 58.
#define KORVEX_CHANGE_READ_HEAD                                                        \
  "SELECT chg_no, target_dn, type, change, op_time, server, NVL(krvxGuid,' '), "       \
  "NVL(krvxParentGuid,' '), retry_cnt FROM "
#define KORVEX_CHANGE_COLUMNS                                                          \
  " (chg_no, chg_seq, target_dn, type, change, op_time, server, krvxguid, "            \
  "krvxparentguid, retry_cnt)"

constexpr char kSpare[] = "SELECT sysdate FROM dual";

}  // namespace

const char* const gsldcuCursorCache[kStoreCursorCacheSlots + 1] = {
    // 0-8: reads of one entry's values.
    /* 0 */ KORVEX_ENTRY_READ_HEAD KORVEX_ENTRY_READ_FROM " AND attrkind != 't'"
        KORVEX_ENTRY_READ_ORDER,
    /* 1 */ KORVEX_ENTRY_READ_HEAD KORVEX_ENTRY_READ_VERSION KORVEX_ENTRY_READ_FROM
        " AND attrkind != 't'" KORVEX_ENTRY_READ_ORDER,
    /* 2 */ KORVEX_ENTRY_READ_HEAD KORVEX_ENTRY_READ_VERSION KORVEX_ENTRY_READ_FROM
        KORVEX_ENTRY_READ_ORDER,
    /* 3 */ KORVEX_ENTRY_READ_HEAD KORVEX_ENTRY_READ_FROM " AND attrkind IN ('u', 'a')"
        KORVEX_ENTRY_READ_ORDER,
    /* 4 */ KORVEX_ENTRY_READ_HEAD KORVEX_ENTRY_READ_VERSION KORVEX_ENTRY_READ_FROM
        " AND attrkind='u'" KORVEX_ENTRY_READ_ORDER,
    /* 5 */ KORVEX_ENTRY_READ_HEAD KORVEX_ENTRY_READ_VERSION KORVEX_ENTRY_READ_FROM
        " AND (attrkind = 'u' OR attrkind = 't')" KORVEX_ENTRY_READ_ORDER,
    /* 6 */ KORVEX_ENTRY_READ_HEAD KORVEX_ENTRY_READ_FROM " AND attrkind != 't'"
        KORVEX_ENTRY_READ_NAMES KORVEX_ENTRY_READ_ORDER,
    /* 7 */ KORVEX_ENTRY_READ_HEAD KORVEX_ENTRY_READ_VERSION KORVEX_ENTRY_READ_FROM
        " AND attrkind != 't'" KORVEX_ENTRY_READ_NAMES KORVEX_ENTRY_READ_ORDER,
    /* 8 */ KORVEX_ENTRY_READ_HEAD KORVEX_ENTRY_READ_VERSION KORVEX_ENTRY_READ_FROM
        KORVEX_ENTRY_READ_NAMES KORVEX_ENTRY_READ_ORDER,
    // 9, 10: delete processed change-log rows.
    /* 9 */ "DELETE FROM vmq_chg_log WHERE retry_cnt = -2",
    /* 10 */ "DELETE FROM mrx_chg_log WHERE retry_cnt = -2",
    // 11-16: change-log rows by server and change number.
    /* 11 */ KORVEX_CHANGE_READ_HEAD
        "vmq_chg_log WHERE chg_no = :aNo AND server LIKE :aServer ORDER BY chg_seq",
    /* 12 */ KORVEX_CHANGE_READ_HEAD
        "mrx_chg_log WHERE chg_no = :aNo AND server LIKE :aServer ORDER BY chg_seq",
    /* 13 */ KORVEX_CHANGE_READ_HEAD
        "vmq_chg_log WHERE chg_no >= :aNo AND server LIKE :aServer ORDER BY chg_no, chg_seq",
    /* 14 */ KORVEX_CHANGE_READ_HEAD
        "mrx_chg_log WHERE chg_no >= :aNo AND server LIKE :aServer ORDER BY chg_no, chg_seq",
    /* 15 */ KORVEX_CHANGE_READ_HEAD
        "vmq_chg_log WHERE chg_no <= :aNo AND retry_cnt >= 0 AND server LIKE :aServer "
        "ORDER BY chg_no, chg_seq",
    /* 16 */ KORVEX_CHANGE_READ_HEAD
        "mrx_chg_log WHERE chg_no <= :aNo AND retry_cnt >= 0 AND server LIKE :aServer "
        "ORDER BY chg_no, chg_seq",
    // 17, 18: insert a change-log row.
    /* 17 */ "INSERT INTO vmq_chg_log" KORVEX_CHANGE_COLUMNS
        " VALUES (:aNo, :aSeq, :aTargetDn, :aType, :aChange, :aOpTime, :aServer, :aGuid, "
        ":aParentGuid, :aRetry)",
    /* 18 */ "INSERT INTO mrx_chg_log" KORVEX_CHANGE_COLUMNS
        " VALUES (:aNo, :aSeq, :aTargetDn, :aType, :aChange, :aOpTime, :aServer, :aGuid, "
        ":aParentGuid, :aRetry)",
    // 19: next change number.
    /* 19 */ "UPDATE vmq_chg_log_id SET last_no = last_no + 1 RETURNING last_no",
    /* 20 */ kSpare,  // subtree fetch
    /* 21 */ kSpare,  // one-level fetch
    // 22-24: binary values.
    /* 22 */ "SELECT AttrVal FROM ds_BATTRSTORE WHERE EntryID = :entryID AND AttrName = "
        ":battrName ORDER BY AttrSeq",
    /* 23 */ "INSERT INTO ds_battrstore (entryid, attrseq, attrname, attrval) VALUES "
        "(:entryID, :attrSeq, :battrName, :battrValue)",
    /* 24 */ "DELETE FROM ds_battrstore WHERE entryid = :entryID AND attrname = :battrName",
    // 25: add an entry's tree row.
    /* 25 */ "INSERT INTO ct_dn (entryid, rdn, parentdn) VALUES (:entryID, :rdn, :parentDN)",
    // 26: insert a change-log row under the current change number.  The
    // sub-query is not the first value: "((SELECT" would open a query.
    /* 26 */ "INSERT INTO vmq_chg_log (chg_seq, target_dn, type, change, op_time, server, krvxguid, "
        "krvxparentguid, retry_cnt, chg_no) VALUES (:aSeq, :aTargetDn, :aType, :aChange, :aOpTime, "
        ":aServer, :aGuid, :aParentGuid, 0, (SELECT last_no FROM vmq_chg_log_id))",
    // 27, 28: replication progress.
    /* 27 */ "INSERT INTO vmq_chg_stat (supplier, consumer, chg_no) VALUES (:Supplier, "
        ":Consumer, :aNo)",
    /* 28 */ "UPDATE vmq_chg_stat SET chg_no = :aNo WHERE supplier = :Supplier AND consumer = "
        ":Consumer",
    /* 29 */ "UPDATE vmq_chg_log_id SET last_no = last_no + 1 RETURNING last_no",
    // 30: insert a change-log row with a given number, not yet retried.
    /* 30 */ "INSERT INTO vmq_chg_log" KORVEX_CHANGE_COLUMNS
        " VALUES (:aNo, :aSeq, :aTargetDn, :aType, :aChange, :aOpTime, :aServer, :aGuid, "
        ":aParentGuid, 0)",
    // 31, 32: retry counts.
    /* 31 */ "UPDATE vmq_chg_log SET retry_cnt = :aRetry WHERE chg_no = :aNo",
    /* 32 */ "UPDATE mrx_chg_log SET retry_cnt = :aRetry WHERE chg_no = :aNo",
    /* 33 */ "SELECT entryid FROM ct_dn WHERE rdn LIKE :RDN AND parentdn LIKE :ParentDN",
    /* 34 */ kSpare,
    // 35, 36: delete an entry.
    /* 35 */ "DELETE FROM ds_attrstore WHERE entryid = :entryID",
    /* 36 */ "DELETE FROM ct_dn WHERE entryid = :entryID",
    // 37-53 (with 63): value updates.
    /* 37 */ "UPDATE ds_attrstore SET attrval = :newVal WHERE entryid = :entryID AND attrname = "
        ":attrName AND attrval = :oldVal",
    /* 38 */ "UPDATE ds_attrstore SET attrval = :newVal, attrver = :attrVer WHERE entryid = "
        ":entryID AND attrname = :attrName AND attrval = :oldVal",
    /* 39 */ kSpare,
    /* 40 */ "DELETE FROM ds_attrstore WHERE entryid = :entryID AND attrname = :attrName AND "
        "attrval = :attrVal",
    /* 41 */ "DELETE FROM ds_attrstore WHERE entryid = :entryID AND attrname = :attrName",
    /* 42 */ kSpare,
    /* 43 */ "UPDATE ds_attrstore SET attrkind = 't' WHERE entryid = :entryID AND attrname = "
        ":attrName AND attrval = :attrVal",
    /* 44 */ "UPDATE ds_attrstore SET attrkind = 't', attrver = :attrVer WHERE entryid = "
        ":entryID AND attrname = :attrName AND attrval = :attrVal",
    // 45-48: rename and move.
    /* 45 */ "UPDATE ct_dn SET rdn = :newRdn WHERE entryid = :entryID",
    /* 46 */ "UPDATE ct_dn SET rdn = :newRdn, parentdn = :newParentDN WHERE entryid = :entryID",
    /* 47 */ "UPDATE ds_attrstore SET attrval = :newDN WHERE entryid = :entryID AND attrname = "
        "'krvxentrydn'",
    /* 48 */ "UPDATE ct_dn SET parentdn = :newPrefix || SUBSTR(parentdn, :oldPrefixLength + 1) "
        "WHERE parentdn LIKE :oldPattern ESCAPE '\\'",
    /* 49 */ "UPDATE ds_attrstore SET attrkind = 't', attrver = :attrVer WHERE entryid = "
        ":entryID AND attrname = :attrName",
    /* 50 */ "INSERT INTO ds_attrstore (entryid, attrseq, attrname, attrval, attrkind) VALUES "
        "(:entryID, (SELECT NVL(MAX(attrseq), 0) + 1 FROM ds_attrstore WHERE entryid = "
        ":entryID), :attrName, :attrVal, :attrKind)",
    /* 51 */ kSpare,
    /* 52 */ "INSERT INTO ds_attrstore (entryid, attrseq, attrname, attrval, attrkind, attrver) "
        "VALUES (:entryID, (SELECT NVL(MAX(attrseq), 0) + 1 FROM ds_attrstore WHERE entryid = "
        ":entryID), :attrName, :attrVal, :attrKind, :attrVer)",
    /* 53 */ kSpare,
    // 54, 55: the replication switch around change-log maintenance.  This
    // store has no engine-level replication to switch, so both are no-ops.
    /* 54 */ kSpare,
    /* 55 */ kSpare,
    /* 56 */ "SELECT NVL(store.attrval,' ') FROM ct_dn dn, ds_attrstore store WHERE dn.rdn = "
        ":szCommonName AND dn.parentdn = :szBaseDomain AND store.entryid = dn.entryid AND "
        "store.attrname = 'krvxguid' AND store.attrkind != 't'",
    // 57, 58: change-log rows waiting for retry.
    /* 57 */ KORVEX_CHANGE_READ_HEAD
        "vmq_chg_log WHERE chg_no <= :aNo AND retry_cnt = -1 AND server LIKE :aServer "
        "ORDER BY chg_no, chg_seq",
    /* 58 */ KORVEX_CHANGE_READ_HEAD
        "mrx_chg_log WHERE chg_no <= :aNo AND retry_cnt = -1 AND server LIKE :aServer "
        "ORDER BY chg_no, chg_seq",
    /* 59 */ "DELETE FROM mrx_chg_log WHERE chg_no <= :aNo AND retry_cnt = -1",
    // 60, 61: create and delete a catalog: its name in cn=catalogs.
    /* 60 */ "INSERT INTO ds_attrstore (entryid, attrseq, attrname, attrval, attrkind) VALUES "
        "(:catalogID, (SELECT NVL(MAX(attrseq), 0) + 1 FROM ds_attrstore WHERE entryid = "
        ":catalogID), 'krvxindexedattribute', :attrName, 'u')",
    /* 61 */ "DELETE FROM ds_attrstore WHERE entryid = :catalogID AND attrname = "
        "'krvxindexedattribute' AND attrval = :attrName",
    /* 62 */ kSpare,  // base lookup
    /* 63 */ "UPDATE ds_attrstore SET attrkind = :attrKind WHERE entryid = :entryID AND "
        "attrname = :attrName AND attrkind = 't'",
    /* 64 */ kSpare,  // existence check
    /* 65 */ KORVEX_ENTRY_READ_HEAD KORVEX_ENTRY_READ_VERSION KORVEX_ENTRY_READ_FROM
        " AND attrkind != 't'" KORVEX_ENTRY_READ_NAMES " AND attrname != :exName"
        KORVEX_ENTRY_READ_ORDER,
    nullptr,
};

#undef KORVEX_ENTRY_READ_HEAD
#undef KORVEX_ENTRY_READ_VERSION
#undef KORVEX_ENTRY_READ_FROM
#undef KORVEX_ENTRY_READ_NAMES
#undef KORVEX_ENTRY_READ_ORDER
#undef KORVEX_CHANGE_READ_HEAD
#undef KORVEX_CHANGE_COLUMNS
