// The script header read into plain records: object and array roots, "#:"
// lines spread over several lines, TclParameter lines, the editor each type
// gets, members of the wrong kind, duplicates and names that are not Tcl
// variables refused with their warnings, and broken JSON that still leaves
// the parameter lines.
#include "app/app_scriptheader.h"

#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace orvo;

// The texts of the lines logged at the level ("Warning", "Error").
std::vector<std::string> Logged(lumivane_test::LogCapture& log, const std::string& level)
{
    std::vector<std::string> texts;
    // The mark is the level between a space and "] ", so only a line whose level field reads, for
    // example, " Warning] " is picked, and what is kept is the text after it.
    const std::string mark = " " + level + "] ";
    for (const std::string& line : log.Lines())
    {
        // find takes the first occurrence, so a message that itself contains the mark is cut at
        // the level field, which comes earlier on the line.
        const size_t at = line.find(mark);
        if (at != std::string::npos)
            texts.push_back(line.substr(at + mark.size()));
    }
    // The texts keep the order they were logged in, so comparing with a case's warnings checks
    // both count and order.
    return texts;
}

// "name:label:type:editor" plus what else the declaration set.
std::string Render(const scriptparameter_t& p)
{
    // Type and editor print as their numeric values, so an expected string such as
    // "steps:steps:1:1" fixes both the type number and the editor each type gets; the optional
    // members follow in this fixed order, which the expectations repeat.
    std::string out = p.name.toStdString() + ":" + p.label.toStdString() + ":" + std::to_string(p.type) + ":" +
                      std::to_string(p.editor);
    // The checked state is reported only for checkable parameters, so "enabled" or "disabled"
    // appears only where the declaration had an enable member.
    if (p.checkable)
        out += p.checked ? " enabled" : " disabled";
    if (p.value_text)
        out += " text=" + p.value_text->toStdString();
    // QString::number keeps six significant digits by default, which is why 1234567.5 shows as
    // 1.23457e+06 and 2e3 as 2000 in the expectations.
    if (p.value_number)
        out += " number=" + QString::number(*p.value_number).toStdString();
    if (p.value_true)
        out += " true";
    if (p.min)
        out += " min=" + QString::number(*p.min).toStdString();
    if (p.max)
        out += " max=" + QString::number(*p.max).toStdString();
    if (p.step)
        out += " step=" + QString::number(*p.step).toStdString();
    if (p.decimals)
        out += " decimals=" + QString::number(*p.decimals).toStdString();
    // Empty prefix, suffix, items and description count as unset, so the empty prefix declared in
    // case "w" adds nothing.
    if (!p.prefix.isEmpty())
        out += " prefix=" + p.prefix.toStdString();
    if (!p.suffix.isEmpty())
        out += " suffix=" + p.suffix.toStdString();
    if (!p.items.isEmpty())
        out += " items=" + p.items.join(",").toStdString();
    if (!p.description.isEmpty())
        out += " description=" + p.description.toStdString();
    return out;
}

std::vector<std::string> Render(const scriptheader_t& header)
{
    // These three entries are always present, so even a script without a header renders as
    // "name=", "description=" and "manual".
    std::vector<std::string> out = {"name=" + header.name.toStdString(),
                                    "description=" + header.description.toStdString(),
                                    header.autorun ? "autorun" : "manual"};
    // Parameters follow in the order the header yields them; in the cases, JSON elements come
    // before TclParameter lines.
    for (const scriptparameter_t& p : header.parameters)
        out.push_back(Render(p));
    return out;
}

TEST(ScriptHeader, DeclarationsBecomeParameterRecords)
{
    // One table row: the expected rendering of the whole header and the exact warning texts, in
    // order; an unexpected warning fails the row as surely as a missing one.
    struct header_case_t
    {
        const char* name;
        const char* why;
        const char* text;
        std::vector<std::string> expected;
        std::vector<std::string> warnings;
    };
    // Type numbers in the expectations: string 0, integer 1, decimal 2, boolean 3, time 4,
    // datetime 5; "Integer" with a capital gives 0, so type names are matched case by case and an
    // unknown one falls back to string.
    const header_case_t cases[] = {
        {"no header", "a plain script has no parameters", "puts hello\nset x 1\n",
         {"name=", "description=", "manual"}, {}},
        {"object on one line", "name, description, autorun and one integer element",
         "#: {\"name\": \"Turntable\", \"description\": \"Turns\", \"autorun\": true, \"ui\": [{\"name\": \"steps\", "
         "\"type\": \"integer\"}]}\nputs $steps\n",
         {"name=Turntable", "description=Turns", "autorun", "steps:steps:1:1"}, {}},
        {"object spread over lines", "the rest of each #: line joins into one document, indented and with CR LF",
         "  #: {\"name\": \"Turntable\",\r\n#:  \"ui\": [\r\n\t#: {\"name\": \"steps\", \"type\": \"integer\"}\r\n#: ]}\r\n",
         {"name=Turntable", "description=", "manual", "steps:steps:1:1"}, {}},
        {"array root", "the elements alone, no name", "#: [{\"name\": \"a\"}, {\"name\": \"b\", \"label\": \"Bee\"}]\n",
         {"name=", "description=", "manual", "a:a:0:0", "b:Bee:0:0"}, {}},
        {"autorun other than true", "only JSON true switches it on", "#: {\"autorun\": \"yes\"}\n",
         {"name=", "description=", "manual"}, {}},
        {"editors by type", "each type's own editor, whatever ui says",
         "#: [{\"name\": \"d\", \"type\": \"decimal\", \"ui\": \"slider\"},\n"
         "#:  {\"name\": \"b\", \"type\": \"boolean\", \"ui\": \"list\"},\n"
         "#:  {\"name\": \"t\", \"type\": \"time\"}, {\"name\": \"dt\", \"type\": \"datetime\", \"ui\": \"text\"},\n"
         "#:  {\"name\": \"i\", \"type\": \"integer\", \"ui\": \"dial\"}, {\"name\": \"s\", \"ui\": \"list\"},\n"
         "#:  {\"name\": \"s2\", \"ui\": \"spinbox\"}, {\"name\": \"d2\", \"type\": \"decimal\", \"ui\": \"list\"},\n"
         "#:  {\"name\": \"u\", \"type\": \"Integer\"}]\n",
         {"name=", "description=", "manual", "d:d:2:1", "b:b:3:4", "t:t:4:6", "dt:dt:5:7", "i:i:1:3", "s:s:0:5",
          "s2:s2:0:0", "d2:d2:2:5", "u:u:0:0"},
         {}},
        {"members by kind", "numbers, texts, enable and items; wrong kinds ignored",
         "#: [{\"name\": \"n\", \"type\": \"decimal\", \"min\": -1.5, \"max\": 2e3, \"step\": 0.25, \"decimals\": 3,\n"
         "#:   \"value\": 1234567.5, \"prefix\": \"$\", \"suffix\": \" mm\", \"enable\": true, \"description\": \"D\"},\n"
         "#:  {\"name\": \"w\", \"label\": 5, \"min\": \"1\", \"prefix\": \"\", \"enable\": false, \"value\": true},\n"
         "#:  {\"name\": \"l\", \"ui\": \"list\", \"items\": [\"a\", 1, \"\", \"b\", null], \"value\": \"b\", \"enable\": 0}]\n",
         {"name=", "description=", "manual",
          "n:n:2:1 enabled number=1.23457e+06 min=-1.5 max=2000 step=0.25 decimals=3 prefix=$ suffix= mm "
          "description=D",
          "w:w:0:0 disabled true", "l:l:0:5 disabled text=b items=a,b"},
         {}},
        {"parameter lines", "name, one-word value and a title of several words",
         "# TclParameter folder /tmp/out Where the files go\n#TclParameter\tcount 3 How many\n"
         "#  TclParameter short x   \n# TclParameter nospace\n",
         {"name=", "description=", "manual", "folder:Where the files go:0:0 text=/tmp/out", "count:How many:0:0 text=3"},
         {}},
        {"duplicates", "a name already declared is refused, JSON first, then lines",
         "#: [{\"name\": \"a\"}, {\"name\": \"a\", \"type\": \"integer\"}]\n# TclParameter a 1 Again\n"
         "# TclParameter b 2 B\n# TclParameter b 3 B again\n",
         {"name=", "description=", "manual", "a:a:0:0", "b:B:0:0 text=2"},
         {"Script parameter already defined: a", "Script parameter already defined: a",
          "Script parameter already defined: b"}},
        {"names that are not variables", "the value is set as this variable: no element, namespace or code",
         "#: [{\"name\": \"a(1)\"}, {\"name\": \"::x\"}, {\"name\": \"x}\"}, {\"name\": \"ok_1\"}, {\"name\": 7}]\n"
         "# TclParameter y;exec 1 Y\n# TclParameter $z 1 Z\n",
         {"name=", "description=", "manual", "ok_1:ok_1:0:0"},
         {"Script parameter name is not a Tcl variable name: a(1)",
          "Script parameter name is not a Tcl variable name: ::x",
          "Script parameter name is not a Tcl variable name: x}",
          "Script parameter name is not a Tcl variable name: y;exec",
          "Script parameter name is not a Tcl variable name: $z"}},
        {"broken JSON", "the error is told, the parameter lines still count",
         "#: {\"name\": \"X\", \"ui\": [\n# TclParameter p v Title\n",
         {"name=", "description=", "manual", "p:Title:0:0 text=v"},
         {}},
        {"other roots", "a document that is neither object nor array is ignored", "#: 42\n",
         {"name=", "description=", "manual"}, {}},
        {"non-object elements", "skipped", "#: [1, \"a\", [], {\"label\": \"no name\"}, {\"name\": \"\"}]\n",
         {"name=", "description=", "manual"}, {}},
    };
    // Each row gets its own capture and header, so warnings and parameters from one row cannot
    // leak into the next.
    for (const header_case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        // Created before parsing so that every line the parse logs is captured.
        lumivane_test::LogCapture log;
        scriptheader_t header;
        scriptheader_parse(header, QByteArray(c.text));
        EXPECT_EQ(Render(header), c.expected);
        // Only Warning lines are compared; the broken JSON row logs at Error level, which this
        // check does not see, so its warning list stays empty.
        EXPECT_EQ(Logged(log, "Warning"), c.warnings);
    }
}

TEST(ScriptHeader, BrokenJsonIsToldOnceAtError)
{
    lumivane_test::LogCapture log;
    scriptheader_t header;
    // Placed in the script, on its third line past the "#: ", not in the
    // document its "#:" lines make.
    scriptheader_parse(header, QByteArray("# Tcl\n#: {\"name\": \"X\",\n  #: \"ui\": [}\nputs 1\n"));
    // The broken document yields no parameters, and this script has no TclParameter lines to fall
    // back on.
    EXPECT_TRUE(header.parameters.isEmpty());
    // The size is asserted first so that back() below is never called on an empty vector.
    ASSERT_EQ(Logged(log, "Error").size(), 1u) << "one line, no bare code";
    // Column 13 counts from 1 over the whole script line "  #: \"ui\": [}": the two spaces, "#: "
    // and "\"ui\": [" fill columns 1 to 12, so the "}" where an element was expected sits at
    // column 13.
    EXPECT_EQ(Logged(log, "Error").back(), "Failed to load script UI: its \"#:\" lines are not JSON, script line 3, "
                                           "column 13: an element expected (JSON error 603)");
}
} // namespace
