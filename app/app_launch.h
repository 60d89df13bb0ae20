// Handing folders, documents, programs and URLs to the desktop. Nothing here
// goes through a shell: folders, documents and URLs go to the desktop
// services, programs are started with an argument list, so a path or an
// argument is passed on exactly as given whatever characters it holds.
// None waits for what it started. Interface thread (the desktop services
// need the Qt application).
#pragma once

#include "orvo/core/core_string.h"

namespace orvo
{
// Opens the folder in the file browser. False (logged) when nothing opened it.
bool launch_browser(const string_t& folder);
// Opens the document with its default application.
bool launch_document(const string_t& file);
// Starts the application (a path, or a name found on PATH) with the file as
// its only argument.
bool launch_document(const string_t& file, const string_t& application);
// Starts the application without arguments.
bool launch_application(const string_t& application);
// Starts the application with the text as its one argument (none when the
// text is empty).
bool launch_application(const string_t& application, const string_t& arguments);
// Logs "Opening URL: %s" and opens the URL with the desktop services.
bool launch_url(const string_t& url);
} // namespace orvo
