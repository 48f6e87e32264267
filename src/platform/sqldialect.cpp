// SQL dialect translation.  The statement is cut into tokens (white space and
// comments stay attached to the token that follows them, so the output can
// copy the source byte for byte wherever nothing changes), then walked with
// the statement's structure in mind: query expressions split into members at
// their set operators, SELECT blocks with (+) marks rebuilt as ANSI joins, and
// everything else emitted token by token with the small substitutions.
//
// Invariant: every token is emitted at most once, in output order, so the
// PostgreSQL placeholder numbers $1, $2, ... follow the output text.
#include "platform/sqldialect.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <utility>

namespace {

enum class Tk {
  kIdent,        // bare word: keyword or identifier
  kQuotedIdent,  // "..."
  kString,       // '...'
  kNumber,
  kPlaceholder,  // :name
  kMark,         // (+)
  kLParen,
  kRParen,
  kComma,
  kDot,
  kSemicolon,
  kOp,           // any other operator or punctuation
};

struct Token {
  Tk kind;
  size_t leadBegin;  // white space and comments before the token start here
  size_t begin;
  size_t end;
};

// Thrown inside this file only; sqlTranslate turns it into its false return.
struct Untranslatable {
  std::string why;
};

bool IsIdentStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsIdentChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80;
}
bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Cuts a statement into tokens.  Each step reads one kind of token starting
// at pos_ and leaves pos_ just past it.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  std::vector<Token> Run() {
    std::vector<Token> toks;
    while (true) {
      const size_t leadBegin = pos_;
      SkipSpaceAndComments();
      if (pos_ >= s_.size()) break;
      const size_t begin = pos_;
      const Tk kind = NextToken();
      toks.push_back({kind, leadBegin, begin, pos_});
    }
    return toks;
  }

 private:
  unsigned char At(size_t i) const { return static_cast<unsigned char>(s_[i]); }
  bool More(size_t i) const { return i < s_.size(); }

  // The lead of the next token: white space, "--" line and "/* */" comments.
  void SkipSpaceAndComments() {
    while (More(pos_)) {
      if (IsSpace(At(pos_))) {
        ++pos_;
      } else if (s_.compare(pos_, 2, "--") == 0) {
        while (More(pos_) && s_[pos_] != '\n') ++pos_;
      } else if (s_.compare(pos_, 2, "/*") == 0) {
        const size_t close = s_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) throw Untranslatable{"unterminated comment"};
        pos_ = close + 2;
      } else {
        return;
      }
    }
  }

  Tk NextToken() {
    const unsigned char c = At(pos_);
    if (IsIdentStart(c)) return Word();
    if (std::isdigit(c)) return Number();
    if (c == '\'' || c == '"') return Quoted(c);
    if (c == ':') return Colon();
    if (c == '?' || c == '$')
      throw Untranslatable{"positional placeholders are not supported; use :name"};
    if (c == '(') return ParenOrMark();
    return Punctuation(c);
  }

  Tk Word() {
    while (More(pos_) && IsIdentChar(At(pos_))) ++pos_;
    return Tk::kIdent;
  }

  // Digits with at most one fraction; a "." not followed by a digit ends the
  // number and becomes a token of its own.
  Tk Number() {
    SkipDigits();
    if (More(pos_ + 1) && s_[pos_] == '.' && std::isdigit(At(pos_ + 1))) {
      ++pos_;
      SkipDigits();
    }
    return Tk::kNumber;
  }
  void SkipDigits() {
    while (More(pos_) && std::isdigit(At(pos_))) ++pos_;
  }

  // A string literal '...' or a quoted identifier "...", the quote doubled
  // inside it.
  Tk Quoted(unsigned char quote) {
    ++pos_;
    while (true) {
      if (!More(pos_)) {
        throw Untranslatable{quote == '\'' ? "unterminated string literal"
                                           : "unterminated quoted identifier"};
      }
      if (At(pos_) == quote) {
        if (More(pos_ + 1) && At(pos_ + 1) == quote) {
          pos_ += 2;  // doubled quote inside the literal
          continue;
        }
        ++pos_;
        break;
      }
      ++pos_;
    }
    return quote == '\'' ? Tk::kString : Tk::kQuotedIdent;
  }

  // ":name" is a placeholder; "::" and ":=" are operators.  A name may not
  // start with "$", which IsIdentChar allows inside words.
  Tk Colon() {
    if (More(pos_ + 1) && IsIdentChar(At(pos_ + 1)) && s_[pos_ + 1] != '$') {
      ++pos_;
      while (More(pos_) && IsIdentChar(At(pos_))) ++pos_;
      return Tk::kPlaceholder;
    }
    if (More(pos_ + 1) && (s_[pos_ + 1] == ':' || s_[pos_ + 1] == '=')) {
      pos_ += 2;
      return Tk::kOp;
    }
    throw Untranslatable{"a colon that starts no placeholder name"};
  }

  // "(+)", spaces allowed inside, is one token: the outer-join mark.
  Tk ParenOrMark() {
    size_t j = pos_ + 1;
    while (More(j) && IsSpace(At(j))) ++j;
    if (More(j) && s_[j] == '+') {
      size_t k = j + 1;
      while (More(k) && IsSpace(At(k))) ++k;
      if (More(k) && s_[k] == ')') {
        pos_ = k + 1;
        return Tk::kMark;
      }
    }
    ++pos_;
    return Tk::kLParen;
  }

  Tk Punctuation(unsigned char c) {
    switch (c) {
      case ')': ++pos_; return Tk::kRParen;
      case ',': ++pos_; return Tk::kComma;
      case '.': ++pos_; return Tk::kDot;
      case ';': ++pos_; return Tk::kSemicolon;
      default: break;
    }
    static constexpr std::string_view kTwoChar[] = {"<=", ">=", "<>", "!=", "||"};
    size_t len = 1;
    for (std::string_view op : kTwoChar) {
      if (s_.compare(pos_, 2, op) == 0) len = 2;
    }
    pos_ += len;
    return Tk::kOp;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

std::vector<Token> Tokenize(std::string_view s) { return Lexer(s).Run(); }

// The role-enabling block, matched on the raw text because the password
// inside its literal may hold any character:
//   begin sys.dbms_session.set_role( 'ROLE identified by PASSWORD' );  end;
class RoleBlock {
 public:
  explicit RoleBlock(std::string_view s) : s_(s) {}

  // True when the text starts like a role block.
  bool Detect() {
    pos_ = 0;
    return Word("begin") && Word("sys") && Char('.') && Word("dbms_session") && Char('.') &&
           Word("set_role") && Char('(');
  }

  // The role name; throws when the block is malformed.  The message never
  // holds any part of the text.
  std::string RoleName() {
    const Untranslatable malformed{"malformed role block"};
    SkipSpace();
    if (pos_ >= s_.size() || s_[pos_] != '\'') throw malformed;
    const size_t open = pos_ + 1;
    // Walk back over "' ) ; end ;" from the end.
    size_t end = s_.size();
    auto trim = [&] {
      while (end > open && IsSpace(static_cast<unsigned char>(s_[end - 1]))) --end;
    };
    auto expect = [&](std::string_view tail) {
      trim();
      if (end < open + tail.size() || !EqualsNoCase(s_.substr(end - tail.size(), tail.size()), tail))
        throw malformed;
      end -= tail.size();
    };
    trim();
    if (end > open && s_[end - 1] == ';') --end;
    expect("end");
    expect(";");
    expect(")");
    expect("'");
    const std::string_view content = s_.substr(open, end - open);
    // Split at the words "identified by", case-insensitive, any spacing.
    for (size_t i = 0; i < content.size(); ++i) {
      if (!IsSpace(static_cast<unsigned char>(content[i]))) continue;
      size_t j = i;
      while (j < content.size() && IsSpace(static_cast<unsigned char>(content[j]))) ++j;
      if (!EqualsNoCase(content.substr(j, 10), "identified")) continue;
      size_t k = j + 10;
      if (k >= content.size() || !IsSpace(static_cast<unsigned char>(content[k]))) continue;
      while (k < content.size() && IsSpace(static_cast<unsigned char>(content[k]))) ++k;
      if (!EqualsNoCase(content.substr(k, 2), "by")) continue;
      if (k + 2 < content.size() && !IsSpace(static_cast<unsigned char>(content[k + 2])))
        continue;
      std::string_view role = content.substr(0, i);
      while (!role.empty() && IsSpace(static_cast<unsigned char>(role.front())))
        role.remove_prefix(1);
      if (role.empty() || role.find('\0') != std::string_view::npos) throw malformed;
      return std::string(role);
    }
    throw malformed;
  }

 private:
  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool Word(std::string_view w) {
    SkipSpace();
    if (!EqualsNoCase(s_.substr(pos_, w.size()), w)) return false;
    pos_ += w.size();
    return pos_ >= s_.size() || !IsIdentChar(static_cast<unsigned char>(s_[pos_]));
  }
  bool Char(char c) {
    SkipSpace();
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

class Translator {
 public:
  Translator(std::string_view sql, SqlDialect dialect) : src_(sql), dialect_(dialect) {}

  void Run(SqlTranslation* out) {
    RoleBlock role(src_);
    if (role.Detect()) {
      const std::string name = role.RoleName();
      out->carriesSecret = true;
      if (dialect_ == SqlDialect::kSqlite) {
        out->kind = SqlStatementKind::kNoOp;  // the store file's permissions guard it
      } else {
        std::string quoted = "\"";
        for (char c : name) {
          quoted += c;
          if (c == '"') quoted += '"';
        }
        out->text = "SET ROLE " + quoted + "\"";
        out->kind = SqlStatementKind::kOther;
      }
      return;
    }

    toks_ = Tokenize(src_);
    size_t n = toks_.size();
    while (n > 0 && toks_[n - 1].kind == Tk::kSemicolon) --n;
    if (n == 0) throw Untranslatable{"empty statement"};
    // Transactions are the client's business (it must know when result
    // sets end), so their statements are not run as text.
    const Untranslatable transactionText{
        "transaction control statements are not run as text; the client has calls for them"};
    if (Kw(0, "begin")) {
      static constexpr std::string_view kTransactionWords[] = {
          "transaction", "work", "immediate", "deferred", "exclusive", "isolation", "read"};
      bool transaction = n == 1;
      for (std::string_view w : kTransactionWords) transaction = transaction || Kw(1, w);
      if (transaction) throw transactionText;
      throw Untranslatable{"PL/SQL blocks other than the role block are not supported"};
    }
    if (Kw(0, "declare"))
      throw Untranslatable{"PL/SQL blocks other than the role block are not supported"};
    if (KwAny(0, {"commit", "rollback", "savepoint", "release", "start", "end", "abort"}))
      throw transactionText;
    // A SQLite trigger is one statement whose body ends each of its own
    // statements with ";": CREATE TRIGGER ... BEGIN stmt; ... END.
    const bool trigger = dialect_ == SqlDialect::kSqlite && Kw(0, "create") &&
                         (Kw(1, "trigger") || (KwAny(1, {"temp", "temporary"}) && Kw(2, "trigger"))) &&
                         Kw(n - 1, "end");
    for (size_t i = 0; i < n; ++i) {
      if (toks_[i].kind == Tk::kSemicolon && !trigger)
        throw Untranslatable{"more than one statement"};
    }
    MatchParens(n);
    consumed_.assign(n, false);

    const bool isQuery =
        Kw(0, "select") || Kw(0, "with") || (toks_[0].kind == Tk::kLParen && IsQueryStart(0));
    out->kind = isQuery ? SqlStatementKind::kQuery : SqlStatementKind::kOther;
    out->text = isQuery ? Query(0, n, false) : Emit(0, n, false);
    out->parameters = std::move(params_);
  }

 private:
  std::string_view Text(size_t i) const {
    return src_.substr(toks_[i].begin, toks_[i].end - toks_[i].begin);
  }
  std::string_view Lead(size_t i) const {
    return src_.substr(toks_[i].leadBegin, toks_[i].begin - toks_[i].leadBegin);
  }
  bool Is(size_t i, Tk kind) const { return i < toks_.size() && toks_[i].kind == kind; }
  bool Kw(size_t i, std::string_view word) const {
    return Is(i, Tk::kIdent) && EqualsNoCase(Text(i), word);
  }
  bool KwAny(size_t i, std::initializer_list<std::string_view> words) const {
    for (std::string_view w : words) {
      if (Kw(i, w)) return true;
    }
    return false;
  }
  bool IsSetOp(size_t i) const { return KwAny(i, {"union", "intersect", "except", "minus"}); }

  void MatchParens(size_t n) {
    match_.assign(n, 0);
    std::vector<size_t> stack;
    for (size_t i = 0; i < n; ++i) {
      if (toks_[i].kind == Tk::kLParen) {
        stack.push_back(i);
      } else if (toks_[i].kind == Tk::kRParen) {
        if (stack.empty()) throw Untranslatable{"unbalanced parentheses"};
        match_[stack.back()] = i;
        match_[i] = stack.back();
        stack.pop_back();
      }
    }
    if (!stack.empty()) throw Untranslatable{"unbalanced parentheses"};
  }

  // Next index at the same depth: past a parenthesized group, else the next token.
  size_t Skip(size_t i) const { return toks_[i].kind == Tk::kLParen ? match_[i] + 1 : i + 1; }

  // True when the "(" at i opens a query, possibly behind further "(".
  bool IsQueryStart(size_t i) const {
    size_t j = i + 1;
    while (Is(j, Tk::kLParen)) ++j;
    return Kw(j, "select") || Kw(j, "with");
  }

  std::string Placeholder(size_t i) {
    std::string name = Lower(Text(i).substr(1));
    if (dialect_ == SqlDialect::kSqlite) {
      if (std::find(params_.begin(), params_.end(), name) == params_.end())
        params_.push_back(std::move(name));
      return std::string(Text(i));
    }
    params_.push_back(std::move(name));
    return "$" + std::to_string(params_.size());
  }

  // End (exclusive) of the pattern operand of the LIKE at i.
  size_t LikeOperandEnd(size_t like, size_t hi) const {
    size_t j = like + 1;
    if (j >= hi) throw Untranslatable{"LIKE without a pattern"};
    if (toks_[j].kind == Tk::kLParen) return match_[j] + 1;
    if (toks_[j].kind == Tk::kIdent) {
      ++j;
      while (j + 1 < hi && Is(j, Tk::kDot) && (Is(j + 1, Tk::kIdent) || Is(j + 1, Tk::kQuotedIdent)))
        j += 2;
      if (j < hi && Is(j, Tk::kLParen)) j = match_[j] + 1;  // a function call
      return j;
    }
    return j + 1;
  }

  // Emits tokens [lo, hi) with the substitutions that need no structure.
  // The lead of token lo is dropped unless keepFirstLead.
  std::string Emit(size_t lo, size_t hi, bool keepFirstLead) {
    std::string out;
    size_t i = lo;
    while (i < hi) {
      const std::string_view lead = (i == lo && !keepFirstLead) ? std::string_view() : Lead(i);
      const Token& t = toks_[i];
      switch (t.kind) {
        case Tk::kMark:
          if (!consumed_[i]) {
            throw Untranslatable{
                "(+) outside a join condition in the WHERE clause of a SELECT block"};
          }
          ++i;  // dropped with its lead
          continue;
        case Tk::kLParen:
          if (IsQueryStart(i)) {
            const size_t close = match_[i];
            out += lead;
            out += '(';
            out += Query(i + 1, close, true);
            out += Lead(close);
            out += ')';
            i = close + 1;
            continue;
          }
          break;
        case Tk::kPlaceholder:
          out += lead;
          out += Placeholder(i);
          ++i;
          continue;
        case Tk::kIdent: {
          const bool qualified = i > 0 && Is(i - 1, Tk::kDot);
          if (Kw(i, "nvl") && Is(i + 1, Tk::kLParen)) {
            out += lead;
            out += dialect_ == SqlDialect::kSqlite ? "IFNULL" : "COALESCE";
            ++i;
            continue;
          }
          if (Kw(i, "sysdate") && !qualified && !Is(i + 1, Tk::kDot) && !Is(i + 1, Tk::kLParen)) {
            out += lead;
            out += "CURRENT_TIMESTAMP";
            ++i;
            continue;
          }
          if (!qualified && i + 2 < hi && Is(i + 1, Tk::kDot) && Is(i + 2, Tk::kIdent) &&
              KwAny(i + 2, {"nextval", "currval"})) {
            if (dialect_ == SqlDialect::kSqlite)
              throw Untranslatable{"sequences are not available on SQLite"};
            out += lead;
            out += Lower(Text(i + 2));
            out += "('";
            out += Text(i);
            out += "')";
            i += 3;
            continue;
          }
          if (Kw(i, "system") && !qualified && i + 2 < hi && Is(i + 1, Tk::kDot) &&
              Is(i + 2, Tk::kIdent)) {
            out += lead;
            if (dialect_ == SqlDialect::kSqlite) {
              out += "system_";
              out += Text(i + 2);
            } else {
              out += Text(i);
              out += Lead(i + 1);
              out += '.';
              out += Lead(i + 2);
              out += Text(i + 2);
            }
            i += 3;
            continue;
          }
          if (Kw(i, "from") && Kw(i + 1, "dual") && i + 1 < hi) {
            if (i + 2 < hi && Is(i + 2, Tk::kComma))
              throw Untranslatable{"dual must be the only table of its FROM clause"};
            i += 2;  // the engines need no FROM for a one-row select
            continue;
          }
          if (Kw(i, "dual") && !qualified)
            throw Untranslatable{"dual must be the only table of its FROM clause"};
          if (Kw(i, "minus")) {
            out += lead;
            out += "EXCEPT";
            ++i;
            continue;
          }
          if (Kw(i, "like") && dialect_ == SqlDialect::kPostgres) {
            const size_t end = LikeOperandEnd(i, hi);
            out += lead;
            out += Text(i);
            out += Emit(i + 1, end, true);
            if (!(end < hi && Kw(end, "escape"))) {
              if (end < hi && !Is(end, Tk::kRParen) && !Is(end, Tk::kComma) &&
                  !KwAny(end, {"and", "or", "then", "else", "end", "when", "order", "group",
                               "having", "limit", "offset", "union", "intersect", "except",
                               "minus", "from", "where", "as"})) {
                throw Untranslatable{"a LIKE pattern must be one value, a column or a call"};
              }
              // PostgreSQL's LIKE escapes with a backslash by default; ours does not.
              out += " ESCAPE ''";
            }
            i = end;
            continue;
          }
          break;
        }
        default:
          break;
      }
      out += lead;
      out += Text(i);
      ++i;
    }
    return out;
  }

  struct Member {
    size_t lo;
    size_t hi;
    bool parenthesized;
  };

  // A query expression [lo, hi): members joined by set operators.
  std::string Query(size_t lo, size_t hi, bool keepFirstLead) {
    std::vector<Member> members;
    std::vector<size_t> ops;  // index of each set operator token
    size_t p = lo;
    size_t trailing = hi;
    bool intersect = false;
    bool otherOp = false;
    while (p < hi) {
      if (Is(p, Tk::kLParen)) {
        members.push_back({p, match_[p] + 1, true});
        p = match_[p] + 1;
      } else if (Kw(p, "select") || Kw(p, "with")) {
        size_t q = p;
        while (q < hi && !IsSetOp(q)) q = Skip(q);
        members.push_back({p, q, false});
        p = q;
      } else {
        throw Untranslatable{"a query was expected"};
      }
      if (p >= hi) break;
      if (!IsSetOp(p)) {
        trailing = p;  // e.g. ORDER BY after the last parenthesized member
        break;
      }
      (Kw(p, "intersect") ? intersect : otherOp) = true;
      ops.push_back(p);
      p += Kw(p + 1, "all") ? 2 : 1;
      if (p >= hi) throw Untranslatable{"a set operator without a query after it"};
    }
    if (intersect && otherOp) {
      // The engines disagree on INTERSECT's precedence; the store layer
      // parenthesizes every level, so a mixed level is not ours.
      throw Untranslatable{"INTERSECT mixed with UNION or EXCEPT at one level"};
    }

    if (members.size() == 1) {
      const Member& m = members[0];
      if (!m.parenthesized) return Block(m.lo, m.hi, keepFirstLead);
      if (trailing != hi) throw Untranslatable{"clauses after a parenthesized query"};
      // A lone member in parentheses: drop them (SQLite would take
      // IN ((SELECT ...)) for a scalar sub-query).
      std::string out(keepFirstLead ? Lead(m.lo) : std::string_view());
      out += Query(m.lo + 1, match_[m.lo], false);
      return out;
    }

    std::string out;
    for (size_t k = 0; k < members.size(); ++k) {
      const Member& m = members[k];
      if (k > 0 || keepFirstLead) out += Lead(m.lo);
      if (m.parenthesized) {
        const size_t close = match_[m.lo];
        std::string inner = Query(m.lo + 1, close, true);
        inner += Lead(close);
        if (dialect_ == SqlDialect::kSqlite) {
          // SQLite accepts no parentheses around compound members.
          out += "SELECT " + MemberColumn(m.lo) + " FROM (" + inner + ") AS s" +
                 std::to_string(++aliases_);
        } else {
          out += "(" + inner + ")";
        }
      } else {
        out += Block(m.lo, m.hi, false);
      }
      if (k < ops.size()) {
        const size_t op = ops[k];
        out += Lead(op);
        out += Kw(op, "minus") ? std::string_view("EXCEPT") : Text(op);
        if (Kw(op + 1, "all")) {
          out += Lead(op + 1);
          out += Text(op + 1);
        }
      }
    }
    if (trailing != hi) out += Emit(trailing, hi, true);
    return out;
  }

  // The column a compound member in parentheses at open yields, for the
  // derived table that replaces it: the name of the one column of its
  // (first) SELECT list when that is a column, else "*".
  std::string MemberColumn(size_t open) const {
    size_t i = open;
    while (Is(i, Tk::kLParen)) ++i;
    if (!Kw(i, "select")) return "*";
    size_t first = i + 1;
    if (KwAny(first, {"distinct", "all"})) ++first;
    size_t end = first;
    while (end < toks_.size() && !Kw(end, "from") && !Is(end, Tk::kRParen)) end = Skip(end);
    if (end == first + 1 && Is(first, Tk::kIdent)) return std::string(Text(first));
    if (end == first + 3 && Is(first, Tk::kIdent) && Is(first + 1, Tk::kDot) &&
        Is(first + 2, Tk::kIdent))
      return std::string(Text(first + 2));
    return "*";
  }

  using Range = std::pair<size_t, size_t>;  // tokens [first, second)

  struct FromItem {
    size_t lo;
    size_t hi;
    std::string alias;  // lower case
    bool outer = false;
    std::vector<Range> on;  // conditions of its ON
  };

  // Where a SELECT block's clauses start; hi where a clause is absent.
  struct Clauses {
    size_t from;
    size_t where;
    size_t whereEnd;  // the clause after WHERE, or hi
    bool marks;       // a (+) at the block's own level
  };

  // One SELECT block [lo, hi) (no set operators at its level).
  std::string Block(size_t lo, size_t hi, bool keepFirstLead) {
    const Clauses c = FindClauses(lo, hi);
    if (!c.marks && dialect_ == SqlDialect::kSqlite && Kw(lo, "select")) {
      std::string ordered;
      if (OrderedKeyJoin(lo, hi, c.from, c.where, c.whereEnd, keepFirstLead, &ordered))
        return ordered;
    }
    // (+) is rewritten in a plain SELECT only; Emit refuses a mark elsewhere.
    if (!c.marks || Kw(lo, "with")) return Emit(lo, hi, keepFirstLead);
    CheckMarksInWhere(lo, hi, c);
    std::vector<FromItem> items = ParseFromList(c.from, c.where);
    const std::vector<Range> whereConds =
        MoveMarkedConditionsToOn(SplitAtTopLevelAnd(c.where, c.whereEnd), &items);
    std::vector<const FromItem*> kept;
    std::vector<const FromItem*> outer;
    for (const FromItem& it : items) (it.outer ? outer : kept).push_back(&it);
    if (kept.empty()) throw Untranslatable{"every table of the join is marked with (+)"};
    CheckOuterTablesIndependent(outer, &items);
    return EmitAnsiJoin(lo, hi, keepFirstLead, c, kept, outer, whereConds);
  }

  Clauses FindClauses(size_t lo, size_t hi) const {
    Clauses c{hi, hi, hi, false};
    for (size_t i = lo; i < hi; i = Skip(i)) {
      if (Is(i, Tk::kMark)) c.marks = true;
      if (c.from == hi && Kw(i, "from")) c.from = i;
      if (c.where == hi && Kw(i, "where")) c.where = i;
      if (c.where != hi && c.whereEnd == hi && i > c.where &&
          KwAny(i, {"group", "order", "having", "limit", "offset", "for", "window"}))
        c.whereEnd = i;
    }
    return c;
  }

  // A (+) turns a WHERE condition into an ON condition, so it has a meaning
  // only in the WHERE clause of a block that has one.
  void CheckMarksInWhere(size_t lo, size_t hi, const Clauses& c) const {
    if (c.from == hi || c.where == hi || c.from > c.where)
      throw Untranslatable{"(+) in a SELECT without FROM and WHERE"};
    for (size_t i = lo; i < hi; i = Skip(i)) {
      if (Is(i, Tk::kMark) && (i < c.where || i >= c.whereEnd))
        throw Untranslatable{"(+) outside the WHERE clause"};
    }
  }

  // The comma-separated FROM list (from, where): each item TABLE ALIAS, the
  // alias being what a (+) condition names.
  std::vector<FromItem> ParseFromList(size_t from, size_t where) const {
    std::vector<FromItem> items;
    for (size_t p = from + 1; p < where;) {
      size_t q = p;
      while (q < where && !Is(q, Tk::kComma)) {
        if (KwAny(q, {"join", "on", "left", "right", "inner", "outer", "cross", "natural", "using"}))
          throw Untranslatable{"(+) mixed with JOIN syntax"};
        q = Skip(q);
      }
      if (q == p) throw Untranslatable{"an empty FROM item"};
      FromItem item{p, q, {}, false, {}};
      const size_t last = q - 1;
      if (!Is(last, Tk::kIdent)) throw Untranslatable{"a FROM item without an alias"};
      item.alias = Lower(Text(last));
      items.push_back(std::move(item));
      p = q + 1;
    }
    return items;
  }

  static FromItem* FindItem(std::vector<FromItem>* items, std::string_view alias) {
    for (FromItem& it : *items) {
      if (EqualsNoCase(it.alias, alias)) return &it;
    }
    return nullptr;
  }

  // The WHERE conditions (where, whereEnd), split at AND.  Only a plain
  // conjunction can be divided between ON and WHERE without changing its
  // meaning, hence no OR (or BETWEEN's AND) at the top level.
  std::vector<Range> SplitAtTopLevelAnd(size_t where, size_t whereEnd) const {
    std::vector<Range> conditions;
    size_t condLo = where + 1;
    for (size_t i = where + 1; i <= whereEnd; i = (i < whereEnd ? Skip(i) : i + 1)) {
      if (i < whereEnd && KwAny(i, {"or", "between"}))
        throw Untranslatable{"(+) in a WHERE clause with OR or BETWEEN at its top level"};
      if (i == whereEnd || Kw(i, "and")) {
        if (condLo >= i) throw Untranslatable{"an empty condition"};
        conditions.emplace_back(condLo, i);
        condLo = i + 1;
      }
    }
    return conditions;
  }

  // Each condition with a (+) goes to the ON of the one table it marks, which
  // becomes outer-joined; the marks are consumed there.  Returns the
  // conditions that stay in WHERE.
  std::vector<Range> MoveMarkedConditionsToOn(const std::vector<Range>& conditions,
                                              std::vector<FromItem>* items) {
    std::vector<Range> whereConds;
    for (const auto& [cLo, cHi] : conditions) {
      FromItem* marked = nullptr;
      for (size_t i = cLo; i < cHi; i = Skip(i)) {
        if (!Is(i, Tk::kMark)) continue;
        const bool qualifiedColumn = i >= cLo + 3 && Is(i - 1, Tk::kIdent) && Is(i - 2, Tk::kDot) &&
                                     Is(i - 3, Tk::kIdent) && (i - 3 == cLo || !Is(i - 4, Tk::kDot));
        if (!qualifiedColumn) throw Untranslatable{"(+) must follow a column qualified by its table"};
        FromItem* item = FindItem(items, Text(i - 3));
        if (item == nullptr) throw Untranslatable{"(+) names a table not in the FROM list"};
        if (marked != nullptr && marked != item)
          throw Untranslatable{"one condition marks two tables with (+)"};
        marked = item;
        consumed_[i] = true;
      }
      if (marked == nullptr) {
        whereConds.emplace_back(cLo, cHi);
      } else {
        marked->outer = true;
        marked->on.emplace_back(cLo, cHi);
      }
    }
    return whereConds;
  }

  // Every outer table is LEFT JOINed to the kept tables alone, so an ON that
  // names another outer table would depend on the order of the joins.
  void CheckOuterTablesIndependent(const std::vector<const FromItem*>& outer,
                                   std::vector<FromItem>* items) const {
    for (const FromItem* o : outer) {
      for (const auto& [cLo, cHi] : o->on) {
        for (size_t i = cLo; i + 1 < cHi; i = Skip(i)) {
          if (!Is(i, Tk::kIdent) || !Is(i + 1, Tk::kDot)) continue;
          const FromItem* ref = FindItem(items, Text(i));
          if (ref != nullptr && ref != o && ref->outer)
            throw Untranslatable{"a (+) condition joins two outer-joined tables"};
        }
      }
    }
  }

  // Kept tables first, joined ON TRUE (a comma join mixed with LEFT JOIN
  // is refused by PostgreSQL; CROSS JOIN would fix SQLite's join order),
  // then every outer-joined table with its marked conditions, then the
  // conditions left in WHERE and the clauses after it.
  std::string EmitAnsiJoin(size_t lo, size_t hi, bool keepFirstLead, const Clauses& c,
                           const std::vector<const FromItem*>& kept,
                           const std::vector<const FromItem*>& outer,
                           const std::vector<Range>& whereConds) {
    std::string out(keepFirstLead ? Lead(lo) : std::string_view());
    out += Text(lo);
    out += Emit(lo + 1, c.from, true);
    out += " FROM ";
    out += Emit(kept[0]->lo, kept[0]->hi, false);
    for (size_t k = 1; k < kept.size(); ++k) {
      out += " JOIN " + Emit(kept[k]->lo, kept[k]->hi, false) + " ON TRUE";
    }
    for (const FromItem* o : outer) {
      out += " LEFT JOIN " + Emit(o->lo, o->hi, false) + " ON ";
      for (size_t k = 0; k < o->on.size(); ++k) {
        if (k > 0) out += " AND ";
        out += Emit(o->on[k].first, o->on[k].second, false);
      }
    }
    for (size_t k = 0; k < whereConds.size(); ++k) {
      out += k == 0 ? " WHERE " : " AND ";
      out += Emit(whereConds[k].first, whereConds[k].second, false);
    }
    out += Emit(c.whereEnd, hi, true);
    return out;
  }

  // SQLite: a join of two tables read in the order of their join key,
  // written as
  //   SELECT /*+ ... ORDERED */ ... FROM a x, b y
  //   WHERE ... AND x.k = y.k AND ... ORDER BY y.k[, more]
  // (the hint asks for the tables to be joined in the order written, the
  // first one driving nested loops into the second) becomes
  //   SELECT ... FROM a x NOT INDEXED CROSS JOIN b y
  //   WHERE ... ORDER BY x.k[, more]
  // CROSS JOIN is SQLite's way of fixing the join order; NOT INDEXED reads
  // the driving table along its rows, in row-id order, so when k is its row
  // id the rows come in k order, each tested once, each one's partners found
  // by a seek into b: no sort and no temporary table, so memory does not grow
  // with the rows read.  (Left free, SQLite may test x's conditions on every
  // row of b, or read a through another index and sort the whole result.)
  // The rows are the same: CROSS JOIN is an inner join, and x.k equals y.k
  // in every row by the condition at the top of WHERE, so the order is too.
  //
  // Taken only for that shape: the hint, exactly two FROM items, the join
  // condition among the ANDs at the top of WHERE (no OR there), and nothing
  // after WHERE but that ORDER BY.  Returns false otherwise.
  bool OrderedKeyJoin(size_t lo, size_t hi, size_t from, size_t where, size_t whereEnd,
                      bool keepFirstLead, std::string* out) {
    if (from >= hi || where >= hi || where < from || from <= lo + 1) return false;
    if (!HintAsksOrdered(Lead(lo + 1))) return false;
    // Two FROM items, each TABLE ALIAS.
    if (where != from + 6 || !Is(from + 3, Tk::kComma) || !Is(from + 1, Tk::kIdent) ||
        !Is(from + 2, Tk::kIdent) || !Is(from + 4, Tk::kIdent) || !Is(from + 5, Tk::kIdent) ||
        KwAny(from + 2, {"as", "where"}) || KwAny(from + 5, {"as", "where"}))
      return false;
    const std::string_view d = Text(from + 2);
    const std::string_view v = Text(from + 5);
    if (EqualsNoCase(d, v)) return false;
    // Nothing after WHERE but "ORDER BY v.k" and further order terms.
    if (!(whereEnd + 5 <= hi && Kw(whereEnd, "order") && Kw(whereEnd + 1, "by") &&
          IsColumnOf(whereEnd + 2, v) && OrderTermsOnly(whereEnd + 5, hi)))
      return false;
    const std::string_view key = Text(whereEnd + 4);
    // The join condition among the top-level ANDs.
    bool joined = false;
    size_t condLo = where + 1;
    for (size_t i = where + 1; i <= whereEnd; i = (i < whereEnd ? Skip(i) : i + 1)) {
      if (i < whereEnd && KwAny(i, {"or", "between"})) return false;
      if (i < whereEnd && !Kw(i, "and")) continue;
      if (condLo >= i) return false;
      joined = joined || IsKeyJoin(condLo, i, d, v, key);
      condLo = i + 1;
    }
    if (!joined) return false;

    std::string text(keepFirstLead ? Lead(lo) : std::string_view());
    text += Text(lo);
    text += Emit(lo + 1, from, true);
    text += Lead(from);
    text += Text(from);
    text += Emit(from + 1, from + 3, true);
    text += " NOT INDEXED CROSS JOIN";
    text += Emit(from + 4, whereEnd, true);
    text += Emit(whereEnd, whereEnd + 2, true);
    text += Lead(whereEnd + 2);
    text += d;
    text += '.';
    text += key;
    text += Emit(whereEnd + 5, hi, true);
    *out = std::move(text);
    return true;
  }

  // True when [lo, hi) is empty or ", term, ..." with no clause after the
  // terms.
  bool OrderTermsOnly(size_t lo, size_t hi) const {
    if (lo == hi) return true;
    if (!Is(lo, Tk::kComma)) return false;
    for (size_t i = lo; i < hi; i = Skip(i)) {
      if (KwAny(i, {"limit", "offset", "fetch", "for", "union", "intersect", "except", "minus"}))
        return false;
    }
    return true;
  }

  // True when a comment holds an optimizer hint with the word ORDERED.
  static bool HintAsksOrdered(std::string_view lead) {
    const size_t open = lead.find("/*+");
    if (open == std::string_view::npos) return false;
    const size_t close = lead.find("*/", open);
    const std::string hint = Lower(lead.substr(open, close - open));
    for (size_t at = hint.find("ordered"); at != std::string::npos; at = hint.find("ordered", at + 1)) {
      const bool startsWord = !IsIdentChar(static_cast<unsigned char>(hint[at - 1]));
      const bool endsWord = at + 7 >= hint.size() || !IsIdentChar(static_cast<unsigned char>(hint[at + 7]));
      if (startsWord && endsWord) return true;
    }
    return false;
  }

  // True when alias.column starts at i.
  bool IsColumnOf(size_t i, std::string_view alias) const {
    return Is(i, Tk::kIdent) && EqualsNoCase(Text(i), alias) && Is(i + 1, Tk::kDot) &&
           Is(i + 2, Tk::kIdent) && (i == 0 || !Is(i - 1, Tk::kDot));
  }

  // [lo, hi) is exactly "d.key = v.key" or "v.key = d.key".
  bool IsKeyJoin(size_t lo, size_t hi, std::string_view d, std::string_view v,
                 std::string_view key) const {
    if (hi != lo + 7 || !Is(lo + 3, Tk::kOp) || Text(lo + 3) != "=") return false;
    if (!Kw(lo + 2, key) || !Kw(lo + 6, key)) return false;
    return (IsColumnOf(lo, d) && IsColumnOf(lo + 4, v)) || (IsColumnOf(lo, v) && IsColumnOf(lo + 4, d));
  }

  std::string_view src_;
  SqlDialect dialect_;
  std::vector<Token> toks_;
  std::vector<size_t> match_;
  std::vector<bool> consumed_;  // (+) marks already placed into an ON clause
  std::vector<std::string> params_;
  int aliases_ = 0;
};

}  // namespace

bool sqlTranslate(std::string_view sql, SqlDialect dialect, SqlTranslation* out,
                  std::string* error) {
  *out = SqlTranslation();
  error->clear();
  try {
    Translator(sql, dialect).Run(out);
    return true;
  } catch (const Untranslatable& u) {
    *out = SqlTranslation();
    *error = "statement not understood: " + u.why;
  } catch (const std::bad_alloc&) {
    *out = SqlTranslation();
    *error = "out of memory while translating the statement";
  }
  return false;
}
