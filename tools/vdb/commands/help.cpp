// vdb help: the guides to the filter language, the field types, and what
// locking and a crash do to a table.
#include <ostream>

#include "tools/vdb/commands/commands.h"

namespace vdb::tool {

// Holds the three guides as constant texts and prints the one the user names, or a list of topics
// when none is given. The guides are raw string literals: quotes and backslashes stand for
// themselves, each line break is printed, and only a closing parenthesis directly followed by a
// double quote ends the text, so that pair cannot be used inside a guide. The constants are
// visible to other sources because commands.h declares them extern; a const pointer defined
// without that declaration would be local to this one. Nothing here opens a table.
const char* const kHelpFilters =
    R"(FILTERS (select, count, export, update and delete take --filter EXPR)

A filter is a condition tested on each record; the records it admits are shown,
changed or deleted. Put it in single quotes for the shell, and write string
constants in the filter with single or double quotes: --filter "name = 'Ann'".
A quote inside a constant is doubled: 'O''Brien'. A field name with blanks or
odd characters goes in brackets: [first name].

Comparisons   =  <>  <  <=  >  >=      (not equal is <>; != and == are not known)
Logic         AND  OR  NOT             NOT applies to one comparison: NOT (a > 1)
Arithmetic    +  -  *  /               || joins two strings
Predicates    x BETWEEN a AND b        x IN (a, b, c)       x IS NULL, x IS NOT NULL
              x LIKE 'pat'             % any run of characters, _ any one character
              NOT BETWEEN, NOT IN and NOT LIKE negate them
Functions     UPPER(s)  LOWER(s)  LENGTH(s)  TRIM(BOTH|LEADING|TRAILING c FROM s)
              SUBSTRING(s FROM n FOR m)  REPLACE(a WITH b IN s)  POS(a IN s)
              OCCURS(a IN s)  ABS(n)  ROUND(n TO d)  CAST(x AS type)
              EXTRACT(YEAR|MONTH|WEEK|DAY|DAYOFWEEK|DAYOFYEAR|HOUR|MINUTE|SECOND FROM d)
              IF(c THEN a ELSE b)  IFNULL(x THEN a ELSE b)  COALESCE(a, b, ...)
Dates         '2024-05-31', times '13:45:00', timestamps '2024-05-31 13:45:00'

Prefixes with =
  name = 'Ab*' admits every name that begins with Ab (the trailing * is a
  wildcard; <> 'Ab*' admits the others). --no-partial makes * an ordinary
  character. name LIKE 'Ab%' is the same prefix test.

Words in text: TEXTSEARCH and TEXTOCCURS
  TEXTSEARCH('reef pilot' IN text) admits records whose field text holds every
  word of the search text, in any order; 'pil*' matches words beginning with
  pil; stop words (a, an, the, ... see 'vdb info') are skipped, and a search
  text with no other words admits every record. TEXTOCCURS('reef' IN text) is
  the number of times the words occur, for comparisons: TEXTOCCURS('reef' IN
  text) > 2. Words are split at the table's space characters and keep only its
  include characters (restructure --space-chars, --include-chars +CHARS).

Case
  = < > LIKE and the other comparisons respect case: 'ann' <> 'Ann'. --ci
  compares strings without regard to case. TEXTSEARCH and TEXTOCCURS always
  ignore case. UPPER(name) = 'ANN' is another way.

NULL (a field without a value)
  An empty string is stored as NULL: a string set to "" reads back as null.
  name = NULL and name IS NULL admit the records without a name; NULL = NULL
  is true. age <> 34 admits the records whose age is NULL, and so does
  NOT (age > 30), because age > 30 is false for them. LIKE is false when
  either side is NULL (so NOT LIKE admits them). In arithmetic, a NULL number
  makes the result NULL.
)";

// The figures are plain text, not taken from the code, so they have to be changed together with
// it. The smallint, word and integer ranges are those LossOf checks in a restructure, and the two
// bytes that varbytes gives up are its limit as well: varbytes:10 holds 8 bytes of data. The rules
// for CSV match CellValue and ImportCommand, where an unquoted empty cell becomes NULL, binary
// cells are taken as base64 text and an AutoInc column is passed over.
const char* const kHelpTypes = R"(FIELD TYPES (create and restructure: --field NAME:TYPE[:SIZE])

type       size in the record      JSON value (insert, --set, select)
string:N   N+1 bytes, N 1..250     "text" (up to N characters)
fixedchar:N N+1 bytes, N 1..250    "text"
memo       8 bytes + blob file     "text of any length"
fmtmemo    8 bytes + blob file     "text"
boolean    2 bytes                 true or false
smallint   2 bytes                 integer -32768..32767
word       2 bytes                 integer 0..65535
integer    4 bytes                 integer -2147483648..2147483647
largeint   8 bytes                 integer, 64 bits
autoinc    4 bytes                 integer numbered by the table; leave it out
float      8 bytes                 number (double precision)
currency   8 bytes                 number
bcd:D      34 bytes, D decimals    exact decimal text "12.50" (or an integer); D 0..32
date       4 bytes                 "YYYY-MM-DD"
time       4 bytes                 "HH:MM:SS" or "HH:MM:SS.mmm"
timestamp  8 bytes                 "YYYY-MM-DD HH:MM:SS[.mmm]"
bytes:N    N bytes, N 1..250       {"base64": "..."}
varbytes:N N bytes, N 1..250       {"base64": "..."} (up to N-2 bytes)
blob       8 bytes + blob file     {"base64": "..."}
graphic    8 bytes + blob file     {"base64": "..."}

Texts are UTF-8 on the command line and in JSON and CSV; the table keeps them
in Windows-1252, so a character it has no code for is refused. null stores
NULL; an empty string is stored as NULL too. In CSV (import, export,
select --format csv) an empty cell is NULL, numbers and true/false are
written bare, bytes as base64 text; an AutoInc column is skipped on import.
A record holds at most 65535 bytes and 1024 fields, of which 128 memos/blobs.
)";

// Like the other guides this one describes behaviour that lives elsewhere, and nothing checks that
// the two agree. A change to which commands open a table exclusively, to the default timeout, to
// the wording of the lock error or to the file names has to be repeated here. Restructure belongs
// to the exclusive group even with --dry-run, since it opens the table before it looks at that
// flag.
const char* const kHelpLocking = R"(LOCKING AND CRASHES

A table is the files NAME.DAT (records), NAME.IDX (indexes) and NAME.BLB
(memos and blobs) in its directory. Commands that change a table (insert,
import, update, delete, restructure, rename, drop) open it exclusively; those
that read it (select, count, export, info, tables) open it shared, so several
readers work at once but never beside a writer. A command that finds the table
held by another process retries for --timeout SECONDS (default 5) and then
fails with "locked by another process; retried for 5 s" and exit code 1,
having changed nothing: run it again, or give a longer --timeout.

Each command's changes are one transaction: insert, import, update and delete
store every record or none. Before a command changes the files, their old
contents go to a journal beside the table (NAME.JNL), deleted once the commit
is complete; when a process is killed in the middle, the next command that
opens the table rolls the journal back, so the table is as it was before the
killed command. --durable also syncs the journal and the files to the disk at
each commit, so that a commit outlasts a power loss (slower). 'vdb verify DIR
TABLE' checks every index against the records and the memo chains of the blob
file, prints "ok" or the faults, and exits 1 on a fault. A restructure builds
the new table beside the old one in the same directory and replaces it at the
end, so it needs room for a second copy.
)";

// Registers the command with one optional positional argument. Run only writes to Io.Out, so help
// works without a directory or a table.
TCommand AddHelpCommand(CLI::App& App, TToolIo& Io) {
  // Shared with the lambda because CLI11 writes the topic during parsing, after this function has
  // returned, and Run reads it later still.
  auto Topic = std::make_shared<std::string>();
  CLI::App* Cmd = App.add_subcommand("help", "guides: filters, types, locking");
  // IsMember refuses any other word while the line is parsed, so Run sees one of the three names
  // or an empty string. A new guide needs its name here as well as a branch below.
  Cmd->add_option("TOPIC", *Topic, "filters, types or locking")->check(CLI::IsMember({"filters", "types", "locking"}));
  return {Cmd, [Topic, &Io] {
            // The comparison is exact, as is the check above. The last branch is reached when
            // TOPIC was left out and the string stayed empty; it lists what can be asked for.
            if (*Topic == "filters")
              Io.Out << kHelpFilters;
            else if (*Topic == "types")
              Io.Out << kHelpTypes;
            else if (*Topic == "locking")
              Io.Out << kHelpLocking;
            else
              Io.Out << "vdb help filters   the filter language of --filter\n"
                        "vdb help types     field types, sizes and their JSON values\n"
                        "vdb help locking   what locking and a crash do to a table\n"
                        "vdb COMMAND --help the options of a command\n";
            return 0;
          }};
}

}  // namespace vdb::tool
