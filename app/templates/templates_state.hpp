#pragma once
// TemplatesState: the template list last shown on the project creation page,
// kept under its version number. Creating a project needs the number of the
// list the user chose from; the template commands look entries up in
// whatever list is current. Saving, importing or removing a template leaves
// the stored list alone: it changes only when the page asks for it again.

#include <cstdint>
#include <vector>

#include "app/state/versioned.hpp"
#include "app/templates/template_list.hpp"

namespace quelb::templates {

class TemplatesState {
 public:
  using Stored = state::SharedCell<std::vector<ProjectTemplate>>::Shared;

  // Stores `templates` under the next version and answers the stored value.
  Stored set_templates(std::vector<ProjectTemplate> templates) { return cell_.set(std::move(templates)); }
  // The current list whatever its version, or nullptr.
  Stored get() const { return cell_.get(); }
  // The current list only when it carries `version`, else nullptr.
  Stored get_versioned(std::uint32_t version) const { return cell_.get_versioned(version); }

  // The current list as the template commands take it: nullptr when none.
  static const std::vector<ProjectTemplate>* list_of(const Stored& stored) { return stored ? &stored->value : nullptr; }

 private:
  state::SharedCell<std::vector<ProjectTemplate>> cell_;
};

}  // namespace quelb::templates
