// The script header: what a Tcl script says about its parameters in its own
// comment lines, read into plain records that build no widget (the script
// panel builds the editors from them). Two kinds of line: "#:" lines whose
// rest, joined with newlines, is one JSON document (an object with name,
// description, autorun and a "ui" array, or the array alone), and
// "# TclParameter name value title" lines for text parameters. Names must be
// Tcl variable names and may be declared once; others are refused with a
// warning. Interface thread (logging only); no other state.
#pragma once

#include "orvo/core/core_json_reader.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace orvo
{
// A parameter's value type ("type").
enum scriptparameter_type_t : i32
{
    SCRIPTPARAMETER_TYPE_STRING = 0,
    SCRIPTPARAMETER_TYPE_INTEGER = 1,
    SCRIPTPARAMETER_TYPE_DECIMAL = 2,
    SCRIPTPARAMETER_TYPE_BOOLEAN = 3,
    SCRIPTPARAMETER_TYPE_TIME = 4,
    SCRIPTPARAMETER_TYPE_DATETIME = 5,
    SCRIPTPARAMETER_TYPE_NONE = 6, // not given; read as string
};

// A parameter's editor ("ui").
enum scriptparameter_editor_t : i32
{
    SCRIPTPARAMETER_EDITOR_TEXT = 0,
    SCRIPTPARAMETER_EDITOR_SPINBOX = 1,
    SCRIPTPARAMETER_EDITOR_SLIDER = 2,
    SCRIPTPARAMETER_EDITOR_DIAL = 3,
    SCRIPTPARAMETER_EDITOR_CHECKBOX = 4,
    SCRIPTPARAMETER_EDITOR_LIST = 5,
    SCRIPTPARAMETER_EDITOR_TIME = 6,
    SCRIPTPARAMETER_EDITOR_DATETIME = 7,
    SCRIPTPARAMETER_EDITOR_NONE = 8,
};

// One parameter as its declaration gives it. Members the declaration leaves
// out (or gives in the wrong JSON kind) stay unset.
struct scriptparameter_t
{
    QString name;  // the Tcl variable
    QString label; // the group title; the name when not given
    i32 type;      // scriptparameter_type_t; never NONE once read
    i32 editor;    // scriptparameter_editor_t: the editor to build
    QString description;
    bool checkable; // "enable" was given
    bool checked;   // ... and was JSON true
    std::optional<QString> value_text;  // "value" as a string
    std::optional<double> value_number; // "value" as a number
    bool value_true;                    // "value" was JSON true
    std::optional<double> min, max, step, decimals;
    QString prefix, suffix;
    QStringList items;
};

struct scriptheader_t
{
    QString name;
    QString description;
    bool autorun;
    QVector<scriptparameter_t> parameters; // JSON elements first, then TclParameter lines
};

// The type and editor names of the header, and the editor a type gets.
i32 scriptparameter_type_from_str(const QString& text);     // NONE when unknown
i32 scriptparameter_editor_from_str(const QString& text);   // NONE when unknown
i32 scriptparameter_choose_editor(i32 type, i32 editor);

// A declaration of that name may be added: it is a Tcl variable name and no
// parameter of that name exists. Logs "Script parameter already defined: %s"
// or "Script parameter name is not a Tcl variable name: %s" (Warning, App)
// when not. An empty name is refused without a line.
bool scriptheader_accepts(const QStringList& names, const QString& name);

// A zeroed parameter of that name: label the name, type string, text editor.
void scriptparameter_initialise(scriptparameter_t& parameter, const QString& name);
// Reads the members of one "ui" element over the parameter.
void scriptparameter_read(scriptparameter_t& parameter, const json_object_t* element);
// The parameter of a TclParameter line: a text editor holding the value,
// titled by the title when it is not empty.
void scriptparameter_read_line(scriptparameter_t& parameter, const QString& title, const QString& value);

// Empties the header: no name, description or parameters, autorun off.
void scriptheader_clear(scriptheader_t& header);
// Reads the "#:" lines of the text. An unreadable document logs "Failed to
// load script UI" (Error, App) and adds nothing.
void scriptheader_parse_json(scriptheader_t& header, const QByteArray& text);
// Reads the TclParameter lines of the text.
void scriptheader_parse_lines(scriptheader_t& header, const QByteArray& text);
// Clears the header, then both of the above.
void scriptheader_parse(scriptheader_t& header, const QByteArray& text);
} // namespace orvo
