// What a script run reads of the script panel: the parameters of the loaded
// script in the order its header declares them, each with its name, its value
// as text and whether it is passed at all. The panel only hands names and
// values over; the controller sets them as Tcl variables on the script thread,
// so a value reaches the script exactly as typed, whatever characters it
// holds. Names are Tcl variable names (script_variable_name_is_valid): the
// panel refuses any other, and the controller checks again before setting one.
#pragma once

#include <QString>
#include <QVector>

namespace orvo
{
// One parameter as a script run sees it.
struct script_parameter_t
{
    QString name;  // a valid variable name (see below)
    QString value; // the editor's value as text; empty for an editor without value
    bool valid;    // false: the parameter's box is unticked, and the variable is unset
};

// Implemented by the script panel's parameter area; read on the interface
// thread when a run is started.
class ScriptParameters
{
public:
    virtual ~ScriptParameters() = default;
    // The parameters in declaration order: those of the JSON header first,
    // then the TclParameter lines.
    virtual QVector<script_parameter_t> scriptParameters() const = 0;
};

// True for a name that a script can read as $name and that sets one plain
// variable: 1 to 255 ASCII letters, digits and underscores. Refused are the
// empty name, spaces, braces, brackets, "$", ";", parentheses (an array
// element), "::" (another namespace) and every non-ASCII character.
inline bool script_variable_name_is_valid(const QString& name)
{
    if (name.isEmpty() || name.size() > 255)
        return false;
    for (QChar c : name)
    {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        if (!ok)
            return false;
    }
    return true;
}
} // namespace orvo
