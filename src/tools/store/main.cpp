// korvex-store: creates directory stores and loads LDIF into them.
//
//   korvex-store init -c CONNECT [--suffix DN]... [--schema FILE]... [--catalog NAME]... [--force]
//                     [--login-role NAME] [--reset-password]
//   korvex-store load -c CONNECT [--allow-file-urls] [--no-schema-check] FILE.ldif|-
//   korvex-store check -c CONNECT
//   korvex-store upgrade -c CONNECT
//   korvex-store key [--show]
//
// Exit status: 0 success (also --help and --version), 1 failure (one line
// on standard error naming the problem), 2 usage error.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "korvex/gsldp.h"
#include "korvex/gslu.h"
#include "korvex/gsludes.h"
#include "korvex/gsluf.h"
#include "korvex/os_file.h"
#include "store_check.h"
#include "store_init.h"
#include "store_load.h"

namespace {

// Turns a command line into one call of the store code, and its outcome into an exit status. main
// settles help, version and unknown commands, sends key off on its own, and has ParseArgs fill an
// Args for the other four commands; gsluinit must then succeed before one of their functions runs.
// Those hand the Args on to RunInit, RunLoad, RunUpgrade or RunCheck and print the notes that come
// back. A problem travels as the return value of UsageError or Failure up through main, so nothing
// here calls exit.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr char kProgram[] = "korvex-store";

void PrintUsage(std::FILE* to) {
  // The format holds six %s, one for each form of the command line, and needs as many kProgram
  // arguments: a new usage line with %s needs one more.
  std::fprintf(to,
               "usage: %s init -c CONNECT [--suffix DN]... [--schema FILE]... [--catalog NAME]... "
               "[--force]\n"
               "              [--login-role NAME] [--reset-password]\n"
               "       %s load -c CONNECT [--allow-file-urls] [--no-schema-check] FILE.ldif|-\n"
               "       %s check -c CONNECT\n"
               "       %s upgrade -c CONNECT\n"
               "       %s key [--show]\n"
               "       %s --help | --version\n"
               "\n"
               "  init   creates the directory tables, the role row and the system entries\n"
               "         (root entry, cn=subschemasubentry with the default schema and any\n"
               "         --schema files, cn=catalogs, the configuration set) in a new store;\n"
               "         --force replaces a store that has them (its entries are lost);\n"
               "         PostgreSQL: --login-role NAME is the role its exports log on as\n"
               "         (user=NAME; default vmqcommon); --reset-password changes the password\n"
               "         of an existing login role to KORVEX_COMMON_PASSWORD for every store\n"
               "         that uses it (without it, init stops rather than change it)\n"
               "  load   adds the entries of an LDIF file (- for standard input) in one\n"
               "         transaction; file URL values (:<) only with --allow-file-urls.\n"
               "         Every entry is checked against the store's schema: objectClass,\n"
               "         structural class, MUST and MAY attributes, single values\n"
               "         (--no-schema-check skips these), duplicate values, a DN in use,\n"
               "         an entry below no suffix\n"
               "  check  connects as the export does and says what stands in its way\n"
               "  upgrade  gives a store made by an earlier init the catalogs of this\n"
               "         release (each value's sequence, for fast index data), rebuilt\n"
               "         from its values, and on SQLite packs every entry that has no\n"
               "         pack, in one transaction\n"
               "  key    prints where the DES key in use comes from: the key file's path, or\n"
               "         the name of the setting KORVEX_DES_KEY; --show prints the key itself\n"
               "\n"
               "CONNECT is sqlite:PATH (or a path) or a PostgreSQL connect string\n"
               "(postgresql://... or host=... dbname=...).  Settings: KORVEX_HOME, KORVEX_DES_KEY,\n"
               "KORVEX_COMMON_PASSWORD (password of the PostgreSQL login role), KORVEX_DES_KEY_FILE.\n",
               kProgram, kProgram, kProgram, kProgram, kProgram, kProgram);
}

// Every line below carries the user's input (paths, DNs, names): shown with
// its control bytes escaped, as the export shows its messages.
int UsageError(const std::string& why) {
  // The string gsluShownText returns is a temporary that lives until the fprintf call ends, so its
  // c_str() must not be kept beyond this statement.
  std::fprintf(stderr, "%s: %s\n", kProgram, gsluShownText(why).c_str());
  std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
  return kExitUsage;
}

int Failure(const std::string& why) {
  std::fprintf(stderr, "%s: error: %s\n", kProgram, gsluShownText(why).c_str());
  return kExitFailure;
}

// Notes go to standard output, while UsageError and Failure write to standard error, so a script
// can separate results from problems.
void Note(const std::string& line) { std::printf("%s: %s\n", kProgram, gsluShownText(line).c_str()); }

// Command-line words after the command.
struct Args {
  std::string connect;
  // Kept apart from connect so that -c with an empty value still counts as given; only a missing
  // -c trips the check at the end of ParseArgs.
  bool haveConnect = false;
  std::vector<std::string> suffixes;
  std::vector<std::string> schemaFiles;
  std::vector<std::string> catalogs;
  bool force = false;
  // Empty means the option was not given, which is why ParseArgs refuses an empty value for it.
  std::string loginRole;
  bool resetPassword = false;
  bool allowFileUrls = false;
  bool noSchemaCheck = false;
  // Words that are no option, in the order given: load wants exactly one, and init, check and
  // upgrade refuse the first they find.
  std::vector<std::string> operands;
};

// Parses argv[first..argc).  "" on success, else the usage problem.
std::string ParseArgs(int argc, char** argv, int first, const std::string& command, Args* out) {
  // Decides whether an option consumes a value, by command: -c belongs to all that come here, the
  // other four to init alone. So "load --suffix X" is not taken as a pair but stops at the unknown
  // option error.
  auto takesValue = [&](const std::string& option) {
    if (option == "-c" || option == "--connect") return true;
    if (command == "init")
      return option == "--suffix" || option == "--schema" || option == "--catalog" ||
             option == "--login-role";
    return false;
  };
  bool operandsOnly = false;
  for (int i = first; i < argc; ++i) {
    std::string word = argv[i];
    // A lone "-" is an operand because load reads it as standard input. The test for an empty word
    // must stand before word[0] is looked at.
    if (operandsOnly || word == "-" || word.empty() || word[0] != '-') {
      out->operands.push_back(word);
      continue;
    }
    // Only the first "--" is swallowed; after it even a word with a leading dash is an operand, as
    // in "load -c db -- -x.ldif".
    if (word == "--") {
      operandsOnly = true;
      continue;
    }
    std::string value;
    bool haveValue = false;
    // Only long options are split, and at the first '=': "--suffix=dc=example" gives the option
    // --suffix and the value "dc=example". "-c=db" stays whole and ends as an unknown option.
    if (const size_t eq = word.find('='); word.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = word.substr(eq + 1);
      word = word.substr(0, eq);
      haveValue = true;
    }
    if (takesValue(word)) {
      if (!haveValue) {
        if (i + 1 >= argc) return "option " + word + " needs a value";
        // The next word is taken whatever it looks like, a leading dash included, and the
        // increment keeps the loop from reading it again as an option.
        value = argv[++i];
      }
      if (word == "-c" || word == "--connect") {
        // A repeated -c replaces the earlier one, while suffixes, schema files and catalogs add up
        // in command-line order.
        out->connect = value;
        out->haveConnect = true;
      } else if (word == "--suffix") {
        out->suffixes.push_back(value);
      } else if (word == "--schema") {
        out->schemaFiles.push_back(value);
      } else if (word == "--login-role") {
        out->loginRole = value;
        if (value.empty()) return "option --login-role needs a role name";
      } else {
        // Only --catalog is left here. An option added to takesValue needs its own branch above,
        // or its value would land among the catalogs.
        out->catalogs.push_back(value);
      }
      continue;
    }
    // Reached by options that take no value, so "--force=yes" is refused instead of being read as
    // --force.
    if (haveValue) return "option " + word + " takes no value";
    if (command == "init" && word == "--force") {
      out->force = true;
    } else if (command == "init" && word == "--reset-password") {
      out->resetPassword = true;
    } else if (command == "load" && word == "--allow-file-urls") {
      out->allowFileUrls = true;
    } else if (command == "load" && word == "--no-schema-check") {
      out->noSchemaCheck = true;
    } else {
      return "unknown option " + word + " for " + command;
    }
  }
  if (!out->haveConnect) return command + " needs -c CONNECT";
  // The limit itself is already too long: with a size of 256, 255 characters would pass and 256
  // would be refused.
  if (out->connect.size() >= kConnectStringSize)
    return "the connect string is longer than " + std::to_string(kConnectStringSize - 1) +
           " characters";
  return "";
}

int RunInitCommand(const Args& args) {
  if (!args.operands.empty()) return UsageError("init takes no operand: " + args.operands[0]);
  korvex_store::InitOptions options;
  options.connect = args.connect;
  options.suffixes = args.suffixes;
  options.schemaFiles = args.schemaFiles;
  options.catalogs = args.catalogs;
  options.force = args.force;
  options.loginRole = args.loginRole;
  options.resetPassword = args.resetPassword;
  std::vector<std::string> notes;
  std::string error;
  const bool ok = korvex_store::RunInit(options, &notes, &error);
  // Printed before the result is looked at, so notes gathered up to a failure are shown ahead of
  // its error line.
  for (const std::string& n : notes) Note(n);
  return ok ? 0 : Failure(error);
}

int RunLoadCommand(const Args& args) {
  if (args.operands.size() != 1) return UsageError("load takes one LDIF file (or - for standard input)");
  const std::string& file = args.operands[0];
  // Declared outside the branch that opens it because in may point to it until RunLoad returns.
  std::ifstream stream;
  std::istream* in = &std::cin;
  if (file != "-") {
    OsFileInfo st;
    // Opening a folder for reading can succeed on POSIX systems and fail only at the first read,
    // so it is refused by name here. When osPathInfo itself fails, the open below reports the
    // problem.
    if (osPathInfo(file.c_str(), true, &st) == 0 && st.type == OsFileType::kFolder)
      return Failure(file + " is a folder");
    // Binary mode hands the bytes on unchanged, so line ends and byte counts are those of the
    // file.
    stream.open(file, std::ios::binary);
    if (!stream) return Failure("cannot read " + file + ": " + std::strerror(errno));
    in = &stream;
  }
  korvex_store::LoadOptions options;
  options.connect = args.connect;
  options.allowFileUrls = args.allowFileUrls;
  options.schemaCheck = !args.noSchemaCheck;
  // Left at its default for standard input, which has no path.
  if (file != "-") options.inputPath = file;
  korvex_store::LoadSummary summary;
  std::string error;
  if (!korvex_store::RunLoad(options, *in, &summary, &error)) {
    for (const std::string& n : summary.notes) Note(n);
    return Failure((file == "-" ? std::string("standard input") : file) + ": " + error);
  }
  for (const std::string& n : summary.notes) Note(n);
  Note("loaded " + std::to_string(summary.entries) + " entries (" + std::to_string(summary.values) +
       " values)");
  return 0;
}

// korvex-store key: where the key comes from, on a line of its own so that a
// backup script can copy the file (a path always holds a '/', the setting's
// name never does); the key itself only when asked for.
int RunKeyCommand(int argc, char** argv) {
  bool show = false;
  // Starts at 2, past the program name and the command. This command parses its own words because
  // ParseArgs would insist on -c.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--show") == 0) {
      show = true;
    } else {
      return UsageError(std::string(argv[i]).starts_with("-")
                            ? "unknown option " + std::string(argv[i]) + " for key"
                            : "key takes no operand: " + std::string(argv[i]));
    }
  }
  GsluuDesKeyPlace place;
  std::string problem;
  // Asked for with --show as well, so a key whose origin cannot be told fails here before any
  // digits are fetched.
  if (gsluuDesKeyOrigin(&place, &problem) != GSL_SUCCESS) return Failure(problem);
  // A script reads the line: one that could not be written is a failure,
  // not an empty answer with status 0.
  if (!show) {
    // Printed without the program name and without escaping, unlike Note, so that a script gets
    // the path exactly.
    std::printf("%s\n", place.path.c_str());
    // Output to a pipe or file is buffered, so a failed write may show only when the buffer is
    // flushed.
    return std::fflush(stdout) == 0 ? 0 : Failure("cannot write where the key is");
  }
  std::string digits;
  if (gsluuDesKeyDigits(&digits, &problem) != GSL_SUCCESS) return Failure(problem);
  std::printf("%s\n", digits.c_str());
  // Must follow the printf that reads the digits. A plain memset could be dropped by the compiler,
  // as the string is not read again; explicit_bzero is not.
  explicit_bzero(digits.data(), digits.size());
  return std::fflush(stdout) == 0 ? 0 : Failure("cannot write the key");
}

int RunUpgradeCommand(const Args& args) {
  if (!args.operands.empty()) return UsageError("upgrade takes no operand: " + args.operands[0]);
  std::vector<std::string> notes;
  std::string error;
  if (!korvex_store::RunUpgrade(args.connect, &notes, &error)) return Failure(error);
  for (const std::string& n : notes) Note(n);
  return 0;
}

int RunCheckCommand(const Args& args) {
  if (!args.operands.empty()) return UsageError("check takes no operand: " + args.operands[0]);
  std::string note;
  std::string error;
  if (!korvex_store::RunCheck(args.connect, &note, &error)) return Failure(error);
  // Reached only once RunCheck has succeeded; the role named is worked out from the connect
  // string.
  Note("the export can connect: " + gsdsiLoginRole(args.connect) +
       " logs on, the role row deciphers and the directory role is enabled");
  if (!note.empty()) Note(note);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Stores, key files and everything else this tool makes are private.
  osSetCreationMask(077);
  // Standard input is read through std::cin only; its own buffering is faster.
  std::ios::sync_with_stdio(false);
  if (argc < 2) return UsageError("a command is needed: init, load, check, upgrade or key");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("%s %s\n", kProgram, KORVEX_VERSION);
    return 0;
  }
  if (command != "init" && command != "load" && command != "check" && command != "upgrade" &&
      command != "key")
    return UsageError("unknown command " + command);
  // Runs before ParseArgs, so "init --help" prints the usage although -c is missing. An unknown
  // command has been refused by then, with or without --help.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      PrintUsage(stdout);
      return 0;
    }
  }
  // Leaves before ParseArgs and gsluinit, so key needs neither a connect string nor a started
  // runtime.
  if (command == "key") return RunKeyCommand(argc, argv);
  Args args;
  if (const std::string problem = ParseArgs(argc, argv, 2, command, &args); !problem.empty())
    return UsageError(problem);

  GsluContext* ctx = nullptr;
  if (gsluinit(&ctx) != GSL_SUCCESS) return Failure("the runtime cannot start (is NLS_LANG right?)");
  // The tool reports every problem in one line of its own; the library's
  // error traces would only repeat them.
  ldap_debug = 0;
  // check is the fall-through, which holds because the names were tested above. A new command must
  // be added to that test and here, or it would be refused there or run as check.
  if (command == "init") return RunInitCommand(args);
  if (command == "load") return RunLoadCommand(args);
  if (command == "upgrade") return RunUpgradeCommand(args);
  return RunCheckCommand(args);
}
