// The command line: which argument is the file, which are the toolkit's, what is refused.
#include "viewer/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct ArgvCase {
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  CommandAction action;
  const char* imageFile;  // null: image.tga
  const char* problem;
};

// CTest lists each case by its name rather than by its bytes.
void PrintTo(const ArgvCase& c, std::ostream* out) { *out << c.name; }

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

class CommandLineTest : public testing::TestWithParam<ArgvCase> {};

TEST_P(CommandLineTest, Parses) {
  const ArgvCase& c = GetParam();
  std::vector<const char*> argv = {"quillomar"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  argv.push_back(nullptr);
  const CommandLine line = parseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
  EXPECT_EQ(line.action, c.action);
  EXPECT_STREQ(line.imageFile, c.imageFile);
  EXPECT_STREQ(line.problem, c.problem);
}

INSTANTIATE_TEST_SUITE_P(Argv, CommandLineTest, testing::ValuesIn(ARGV_CASES),
                         [](const testing::TestParamInfo<ArgvCase>& test) {
                           return std::string(test.param.name);
                         });

// glutInit reads every argument it is given: the ones after `--` are kept from it.
TEST(CommandLine, TheToolkitGetsTheArgumentsBeforeDashDashAndTellsItsDisplay) {
  struct Case {
    std::vector<const char*> arguments;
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

TEST(CommandLine, AProblemNamesTheArgumentAsText) {
  const char* argv[] = {"quillomar", "a.tga", "b\033[2J\n.tga", nullptr};
  EXPECT_STREQ(parseCommandLine(3, argv).problem,
               "one file at a time: 'b\\033[2J\\n.tga' is a second");
}

TEST(CommandLine, AProblemTooLongForItsTextIsCutNotOverrun) {
  const std::string longName(500, 'x');
  const char* argv[] = {"quillomar", "a.tga", longName.c_str(), nullptr};
  const CommandLine line = parseCommandLine(3, argv);
  EXPECT_EQ(line.action, COMMAND_MISUSE);
  EXPECT_EQ(std::string(line.problem).size(), sizeof line.problem - 1);
}

}  // namespace
