#pragma once
// The project creation commands (the name check, the creation page's
// information, the creation itself) and the template commands over the
// template list that TemplatesState holds. The template component
// (app/templates) does the work; here its results and failures become the
// front end's records and errors.

#include "app/commands/command_error.hpp"
#include "app/commands/helpers.hpp"
#include "app/commands/records_environment.hpp"
#include "app/templates/template_error.hpp"
#include "app/templates/template_file.hpp"
#include "app/templates/template_store.hpp"

namespace quelb::commands {

class Dispatcher;

void register_environment_templates(Dispatcher& dispatcher);

// The template component's failures as the front end gets them: a refusal is
// Unrecoverable with its text, an I/O error with its causes
// (CommandError::from_error), a folder that could not be created Localizable
// (folder_not_created), and a failed resolution as every resolve failure is
// (from_resolve_error: missing dependencies are Handleable).
CommandError from_template_error(const templates::TemplateError& error, const PackageLookup& lookup = {});

// The template editor's view of a user template: ranges and paths as text, a
// path that is not text with replacement characters.
TemplateDetails template_details(const templates::QuelbTemplateContent& content);

// An import's outcome as the front end reads it, and the duplicates it hands
// back to be written over the installed files.
TemplateImportResult ui_template_import_result(templates::ImportResult result);
templates::DuplicateTemplate duplicate_template(const UiImportDuplicated& duplicated);

}  // namespace quelb::commands
