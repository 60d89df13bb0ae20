// The options functions as the rest of the program calls them: on the
// application instance's record, with its data folder and options file.
#include "app/app_application.h"
#include "app/app_options.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
namespace
{
appoptions_t* instance_options()
{
    Application* application = Application::instance();
    return application ? &application->options : nullptr;
}
} // namespace

void options_initialise()
{
    // The application's constructor has set the record up; again only after
    // a release, never over members that are still held.
    appoptions_t* options = instance_options();
    if (options && !options->setup)
        appoptions_initialise(*options);
}

void options_release()
{
    if (appoptions_t* options = instance_options())
        appoptions_release(*options);
}

void options_reset()
{
    if (Application* application = Application::instance())
        appoptions_reset(application->options, application->dataFolder);
}

bool options_load()
{
    Application* application = Application::instance();
    return application && appoptions_load(application->options, application->optionsFile, application->dataFolder);
}

bool options_save()
{
    Application* application = Application::instance();
    return application && appoptions_save(application->options, application->optionsFile);
}

void options_verify()
{
    if (appoptions_t* options = instance_options())
        appoptions_verify(*options);
}

void options_commit()
{
    if (appoptions_t* options = instance_options())
    {
        appoptions_commit(*options, *grid_get_options());
        // The grid applies them and hands them on to the cameras and nodes.
        grid_set_options();
    }
}

void options_resync(const gridoptions_t* grid_options)
{
    appoptions_t* options = instance_options();
    if (options && grid_options)
        appoptions_resync(*options, *grid_options);
}

void options_check_presetindex()
{
    if (appoptions_t* options = instance_options())
        appoptions_check_presetindex(*options);
}

void options_add_preset(const string_t& name)
{
    if (appoptions_t* options = instance_options())
        appoptions_add_preset(*options, name);
}

void options_delete_preset(size_t index)
{
    if (appoptions_t* options = instance_options())
        appoptions_delete_preset(*options, index);
}

void options_rename_preset(size_t index, const string_t& name)
{
    if (appoptions_t* options = instance_options())
        appoptions_rename_preset(*options, index, name);
}

bool options_activate_preset(size_t index)
{
    appoptions_t* options = instance_options();
    if (!options || index >= options->presets.count)
        return false;
    // The record's commit copies into the grid's options; as in
    // options_commit, the grid must then apply them, or the cameras keep
    // the old folder and expression.
    const bool taken = appoptions_activate_preset(*options, index, *grid_get_options());
    grid_set_options();
    return taken;
}
} // namespace orvo
