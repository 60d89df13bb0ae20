// The script parameters' mailbox between the interface thread and the "TCL"
// thread, and the native command that empties it into the interpreter.
#include "app/app_logic_script.h"

#include "orvo/core/core_log.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

namespace orvo
{
// The command's name: scriptparameters_build writes it ahead of the script, and
// scriptparameters_command_create registers the command under it.
const char* const SCRIPTPARAMETERS_COMMAND = "LumivaneScriptParameters";

namespace
{
const u64 NAME_LIMIT = 200;

// One posted run, holding the variables and the argv text, kept until the command with its token
// takes them.
struct filed_run_t
{
    std::vector<scriptvariable_t> parameters;
    std::string argv;
};

// Filled on the interface thread, emptied on the "TCL" thread.
std::mutex mailbox_lock;
// An entry leaves only when the command takes it, or on discard or clear.
std::map<unsigned long long, filed_run_t> mailbox;
// Starts at 1, so 0 never names a run and can mark a refused post. It is advanced only under
// mailbox_lock.
unsigned long long next_token = 1;

// Tcl keeps text in its own form of UTF-8 (a zero byte, for one, is two
// bytes there): every value goes through its converter, whatever it holds.
Tcl_Obj* tcl_text(const std::string& text)
{
    Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_DString converted;
    Tcl_ExternalToUtfDString(encoding, text.data(), static_cast<int>(text.size()), &converted);
    Tcl_Obj* object = Tcl_NewStringObj(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted));
    Tcl_DStringFree(&converted);
    if (encoding)
        Tcl_FreeEncoding(encoding);
    return object;
}

bool set_variable(Tcl_Interp* interp, const char* name, const std::string& value)
{
    Tcl_Obj* object = tcl_text(value);
    // The held reference keeps the object alive across the call, and the decrement frees it if the
    // variable did not keep it.
    Tcl_IncrRefCount(object);
    const bool ok = Tcl_SetVar2Ex(interp, name, nullptr, object, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) != nullptr;
    Tcl_DecrRefCount(object);
    if (!ok)
        log_writef(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Failed to set script parameter %s: %s", name,
                   Tcl_GetStringResult(interp));
    return ok;
}

// Runs as "LumivaneScriptParameters <token>". It moves the run out of the mailbox, so each token
// works once, then sets argv and each parameter as a global.
bool command_execute(void* user, int argc, const char** argv, stringbuffer_t& result)
{
    tcl_command_t* command = static_cast<tcl_command_t*>(user);
    if (!command || !command->interpreter || !command->interpreter->interp || argc != 2 || !argv[1])
        return false;
    char* end = nullptr;
    const unsigned long long token = std::strtoull(argv[1], &end, 10);
    // strtoull stops at the first non-digit, so "12x" leaves end on 'x' and is refused. "0" gives
    // token 0, which no post hands out.
    if (!end || *end != '\0' || token == 0)
        return false;
    filed_run_t run;
    {
        std::lock_guard<std::mutex> lock(mailbox_lock);
        auto found = mailbox.find(token);
        if (found == mailbox.end())
            return false;
        // The run is taken under the lock and the interpreter work runs after the lock is
        // released, so posting never waits on Tcl.
        run = std::move(found->second);
        mailbox.erase(found);
    }
    Tcl_Interp* interp = command->interpreter->interp;
    bool ok = set_variable(interp, "argv", run.argv);
    for (const scriptvariable_t& parameter : run.parameters)
    {
        if (parameter.valid)
            ok = set_variable(interp, parameter.name.c_str(), parameter.value) && ok;
        else
            Tcl_UnsetVar2(interp, parameter.name.c_str(), nullptr, TCL_GLOBAL_ONLY);
    }
    stringbuffer_clear(result);
    return ok;
}

void command_destroy(void* user)
{
    tcl_command_t* command = static_cast<tcl_command_t*>(user);
    if (!command)
        return;
    tcl_command_release(*command);
    delete command;
}
} // namespace

bool scriptparameter_name_is_valid(const string_t& name)
{
    if (name.length == 0 || name.length > NAME_LIMIT || !name.str)
        return false;
    for (u64 i = 0; i < name.length; ++i)
    {
        const char c = name.str[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        // A name must start with a letter or underscore, and digits may only follow it: "a1"
        // passes, while "1a" and "a-b" fail.
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

// Returns the token for scriptparameters_build, or 0 with nothing filed when any name fails the
// check.
unsigned long long scriptparameters_post(const std::vector<scriptvariable_t>& parameters, const string_t& argv)
{
    for (const scriptvariable_t& parameter : parameters)
    {
        if (!scriptparameter_name_is_valid(string_t{parameter.name.c_str(), parameter.name.size()}))
        {
            log_writef(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Refusing script parameter name: %s", parameter.name.c_str());
            return 0;
        }
    }
    std::lock_guard<std::mutex> lock(mailbox_lock);
    const unsigned long long token = next_token++;
    filed_run_t& run = mailbox[token];
    run.parameters = parameters;
    run.argv.assign(argv.str ? argv.str : "", argv.length);
    return token;
}

void scriptparameters_discard(unsigned long long token)
{
    // 0 is what a refused post returns, so there is nothing to erase.
    if (token == 0)
        return;
    std::lock_guard<std::mutex> lock(mailbox_lock);
    mailbox.erase(token);
}

void scriptparameters_clear()
{
    std::lock_guard<std::mutex> lock(mailbox_lock);
    mailbox.clear();
}

unsigned long long scriptparameters_pending()
{
    std::lock_guard<std::mutex> lock(mailbox_lock);
    return mailbox.size();
}

// Token 5 and script "puts hi" give "LumivaneScriptParameters 5; puts hi".
bool scriptparameters_build(unsigned long long token, const string_t& script, stringbuffer_t& out)
{
    // One line with the script: its first line keeps number 1.
    return stringbuffer_format(out, "%s %llu; ", SCRIPTPARAMETERS_COMMAND, token) && stringbuffer_append(out, script);
}

tcl_command_t* scriptparameters_command_create()
{
    tcl_command_t* command = new (std::nothrow) tcl_command_t();
    if (!command)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "FATAL ERROR failed to allocate %d bytes",
                   static_cast<int>(sizeof(tcl_command_t)));
        return nullptr;
    }
    // The command object is its own user data, which command_execute and command_destroy cast
    // back.
    tcl_command_initialise(*command, string_make(SCRIPTPARAMETERS_COMMAND), command, nullptr, nullptr, command_destroy,
                           command_execute);
    return command;
}
} // namespace orvo
