// Script text through the header reader, which builds no widget: whatever
// the bytes, every parameter it keeps is a declared, unique variable name
// with a type and an editor that the panel can build.
#include "app/app_scriptheader.h"
#include "app/app_scriptui_parameters.h"

#include <QSet>

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    scriptheader_t header;
    scriptheader_parse(header, text);
    QSet<QString> names;
    for (const scriptparameter_t& parameter : header.parameters)
    {
        if (!script_variable_name_is_valid(parameter.name) || names.contains(parameter.name))
            __builtin_trap();
        names.insert(parameter.name);
        if (parameter.type < SCRIPTPARAMETER_TYPE_STRING || parameter.type >= SCRIPTPARAMETER_TYPE_NONE ||
            parameter.editor < SCRIPTPARAMETER_EDITOR_TEXT || parameter.editor >= SCRIPTPARAMETER_EDITOR_NONE)
            __builtin_trap();
        if (parameter.editor != scriptparameter_choose_editor(parameter.type, parameter.editor))
            __builtin_trap();
    }
    // Each declaration takes at least a few bytes of its own.
    if (static_cast<size_t>(header.parameters.size()) > size / 8 + 1)
        __builtin_trap();
    return 0;
}
