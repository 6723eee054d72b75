// The command line: which argument is the file, which are the toolkit's, what is refused.
#include "viewer/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Feeds parseCommandLine argument lists laid out as main receives them and compares the fields of
// the CommandLine that comes back. A named table drives one parameterised test for the action, the
// file and the problem text. Further tests loop over tables of their own for the toolkit's share
// of the arguments, the geometry and the show-errors flag, and the last two build argv by hand to
// see how a problem text treats odd and overlong names. Each list gets a program name in front and
// a null behind, and the count passed leaves the null out.
struct ArgvCase {
  // Becomes the end of the test's registered name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  CommandAction action;
  const char* imageFile;  // null: image.tga
  // Compared with the whole message, so "" demands that nothing is reported, for help and version
  // as much as for a view.
  const char* problem;
};

// CTest lists each case by its name rather than by its bytes.
void PrintTo(const ArgvCase& c, std::ostream* out) { *out << c.name; }

// A file met before the deciding argument is still returned: `a.tga b.tga` is misuse but keeps
// a.tga, and help after photo.tga keeps photo.tga. A file after it would need a row of its own.
const ArgvCase ARGV_CASES[] = {
    {"NoArgument", {}, COMMAND_VIEW, nullptr, ""},
    {"AFile", {"photo.tga"}, COMMAND_VIEW, "photo.tga", ""},
    {"APathWithSpaces", {"my pictures/a b.tga"}, COMMAND_VIEW, "my pictures/a b.tga", ""},
    {"ADash", {"-"}, COMMAND_VIEW, "-", ""},
    // The toolkit's options, with their values, are left to glutInit, before or after the file.
    {"ToolkitOptionsAroundTheFile",
     {"-display", ":3", "photo.tga", "-iconic"},
     COMMAND_VIEW,
     "photo.tga",
     ""},
    {"ToolkitOptionsAlone",
     {"-geometry", "100x100+0+0", "-sync", "-gldebug", "-direct"},
     COMMAND_VIEW,
     nullptr,
     ""},
    {"TheDisplaysNameIsNoFile",
     {"-display", "photo.tga"},
     COMMAND_VIEW,
     nullptr,
     ""},  // that is the display's name
    {"DashDashThenAFileLikeAnOption", {"--", "-iconic.tga"}, COMMAND_VIEW, "-iconic.tga", ""},
    {"DashDashThenHelp", {"--", "--help"}, COMMAND_VIEW, "--help", ""},
    {"Help", {"--help"}, COMMAND_HELP, nullptr, ""},
    {"H", {"-h"}, COMMAND_HELP, nullptr, ""},
    {"HelpAfterEverythingElse",
     {"photo.tga", "-display", ":0", "--help"},
     COMMAND_HELP,
     "photo.tga",
     ""},
    {"Version", {"--version"}, COMMAND_VERSION, nullptr, ""},
    {"VersionBeforeAnUnknownOption",
     {"--version", "--bogus"},
     COMMAND_VERSION,
     nullptr,
     ""},  // the first that decides wins
    {"TwoFiles",
     {"a.tga", "b.tga"},
     COMMAND_MISUSE,
     "a.tga",
     "one file at a time: 'b.tga' is a second"},
    {"TwoFilesAcrossDashDash",
     {"a.tga", "--", "b.tga"},
     COMMAND_MISUSE,
     "a.tga",
     "one file at a time: 'b.tga' is a second"},
    {"UnknownOption", {"--bogus"}, COMMAND_MISUSE, nullptr, "unknown option '--bogus'"},
    {"UnknownOptionBeforeHelp", {"-x", "--help"}, COMMAND_MISUSE, nullptr, "unknown option '-x'"},
    {"LongFormOfAToolkitOption",
     {"--display=:0"},
     COMMAND_MISUSE,
     nullptr,
     "unknown option '--display=:0'"},
    {"ToolkitOptionWithoutItsValue",
     {"photo.tga", "-geometry"},
     COMMAND_MISUSE,
     "photo.tga",
     "option '-geometry' needs a value"},
};

// Holds no state: it only ties the test below to its parameter type.
class CommandLineTest : public testing::TestWithParam<ArgvCase> {};

TEST_P(CommandLineTest, Parses) {
  const ArgvCase& c = GetParam();
  std::vector<const char*> argv = {"quillomar"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  // The language promises that argv[argc] is null. For {"photo.tga"} the vector now has three
  // entries, and size() - 1 passes an argc of 2.
  argv.push_back(nullptr);
  const CommandLine line = parseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
  EXPECT_EQ(line.action, c.action);
  // EXPECT_STREQ takes two nulls as equal but null and "" as different, so a null row demands a
  // null pointer and not the default file's name.
  EXPECT_STREQ(line.imageFile, c.imageFile);
  EXPECT_STREQ(line.problem, c.problem);
}

// The prefix, the suite, the test and the row's name are joined, as in
// Argv/CommandLineTest.Parses/AFile, which is the text a test filter has to match.
INSTANTIATE_TEST_SUITE_P(Argv, CommandLineTest, testing::ValuesIn(ARGV_CASES),
                         [](const testing::TestParamInfo<ArgvCase>& test) {
                           return std::string(test.param.name);
                         });

// glutInit reads every argument it is given: the ones after `--` are kept from it.
TEST(CommandLine, TheToolkitGetsTheArgumentsBeforeDashDashAndTellsItsDisplay) {
  struct Case {
    std::vector<const char*> arguments;
    // Counts the program's name too: `-sync -- -iconic` gives 2, the name and -sync, and two
    // -display pairs before the `--` give 1 + 4 = 5.
    int toolkitArgc;
    const char* displayName;
  } cases[] = {
      {{}, 1, nullptr},
      {{"photo.tga", "-iconic"}, 3, nullptr},
      {{"--", "-display"}, 1, nullptr},
      {{"-sync", "--", "-iconic"}, 2, nullptr},
      {{"-display", ":3", "-display", ":4", "--", "-display"}, 5, ":4"},  // the last, as glutInit
      {{"-display", "--", "photo.tga"}, 4, "--"},                         // a value, not the end
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"quillomar"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    argv.push_back(nullptr);
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
    EXPECT_EQ(line.action, COMMAND_VIEW);
    EXPECT_EQ(line.toolkitArgc, c.toolkitArgc) << c.arguments.size();
    EXPECT_STREQ(line.displayName, c.displayName);
  }
}

// Takes the list by value, so the table's row stays as it was. {"-geometry", "1x1"} comes back
// with four entries, of which callers count size() - 1 = 3.
std::vector<const char*> withProgram(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "quillomar");
  arguments.push_back(nullptr);
  return arguments;
}

// The last -geometry counts, read as X reads it: any part may be left out, a minus sign counts
// from the screen's far edge, and a text it cannot read gives nothing.
TEST(CommandLine, TheGeometryIsReadAsXReadsIt) {
  struct Case {
    std::vector<const char*> arguments;
    // Filled by position, so these rows have to follow if the order of UserGeometry's fields
    // changes.
    UserGeometry geometry;  // width, height, hasX, hasY, x, y, xFromRight, yFromBottom
  } cases[] = {
      {{}, {0, 0, false, false, 0, 0, false, false}},
      {{"-geometry", "300x200+50+60"}, {300, 200, true, true, 50, 60, false, false}},
      {{"-geometry", "+40+30", "photo.tga"}, {0, 0, true, true, 40, 30, false, false}},
      {{"-geometry", "300x200"}, {300, 200, false, false, 0, 0, false, false}},
      {{"-geometry", "=120x90-0-10"}, {120, 90, true, true, 0, -10, true, true}},
      {{"-geometry", "x90+5"}, {0, 90, true, false, 5, 0, false, false}},
      {{"-geometry", "300x200+50+60junk"}, {0, 0, false, false, 0, 0, false, false}},
      {{"-geometry", "1x1", "-geometry", "+7+8"}, {0, 0, true, true, 7, 8, false, false}},
      {{"--", "-geometry", "1x1"}, {0, 0, false, false, 0, 0, false, false}},  // after --: files
  };
  for (const Case& c : cases) {
    const std::vector<const char*> argv = withProgram(c.arguments);
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
    const UserGeometry& got = line.geometry;
    const UserGeometry& want = c.geometry;
    // Labels a failure with the second argument, for most rows the geometry text. The size check
    // keeps the row without arguments from reading past its end.
    const std::string shown = c.arguments.size() > 1 ? c.arguments[1] : "none";
    EXPECT_EQ(got.width, want.width) << shown;
    EXPECT_EQ(got.height, want.height) << shown;
    EXPECT_EQ(got.hasX, want.hasX) << shown;
    EXPECT_EQ(got.hasY, want.hasY) << shown;
    EXPECT_EQ(got.x, want.x) << shown;
    EXPECT_EQ(got.y, want.y) << shown;
    // The flag is all that tells -0 from +0, as the int is 0 for both: "=120x90-0-10" gives x 0
    // with xFromRight set, and y -10 with yFromBottom set.
    EXPECT_EQ(got.xFromRight, want.xFromRight) << shown;
    EXPECT_EQ(got.yFromBottom, want.yFromBottom) << shown;
  }
}

// The desktop entry's option: a view like any other, with the file where it was.
TEST(CommandLine, ShowErrorsAsksForTheReasonInTheWindow) {
  struct Case {
    std::vector<const char*> arguments;
    bool showErrors;
    const char* imageFile;
  } cases[] = {
      {{"photo.tga"}, false, "photo.tga"},
      {{"--show-errors", "photo.tga"}, true, "photo.tga"},
      {{"photo.tga", "--show-errors"}, true, "photo.tga"},
      {{"--", "--show-errors"}, false, "--show-errors"},
  };
  for (const Case& c : cases) {
    const std::vector<const char*> argv = withProgram(c.arguments);
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
    EXPECT_EQ(line.action, COMMAND_VIEW);
    // Reads the first argument without a size check, so every row here needs at least one.
    EXPECT_EQ(line.showErrors, c.showErrors) << c.arguments[0];
    EXPECT_STREQ(line.imageFile, c.imageFile);
  }
}

TEST(CommandLine, AProblemNamesTheArgumentAsText) {
  // The escape byte and the newline must come back as the visible texts \033 and \n, so that a
  // printed problem cannot steer a terminal. The count of 3 leaves out the null.
  const char* argv[] = {"quillomar", "a.tga", "b\033[2J\n.tga", nullptr};
  EXPECT_STREQ(parseCommandLine(3, argv).problem,
               "one file at a time: 'b\\033[2J\\n.tga' is a second");
}

TEST(CommandLine, AProblemTooLongForItsTextIsCutNotOverrun) {
  // Must stay longer than the problem array, or the text would fit and the length expected below
  // would be wrong.
  const std::string longName(500, 'x');
  const char* argv[] = {"quillomar", "a.tga", longName.c_str(), nullptr};
  const CommandLine line = parseCommandLine(3, argv);
  EXPECT_EQ(line.action, COMMAND_MISUSE);
  // Exactly full: every byte but the terminating null is used. The sizeof gives the capacity only
  // while problem is an array; for a pointer it would be the pointer's own size.
  EXPECT_EQ(std::string(line.problem).size(), sizeof line.problem - 1);
}

}  // namespace
