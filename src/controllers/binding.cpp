/*
 * Turns the submitted fields of one record into a fresh MList or Forward; each call starts from a
 * default-built model, so any field not posted keeps its default value.
 */
#include "controllers/binding.h"

namespace controllers {

models::MList BindMList(const platform::Params& params, std::string_view record) {
  models::MList m;
  for (const auto& [field, value] : platform::RecordFields(params, record)) {
    // Names are compared exactly, so "name" matches no branch and is dropped, like any field this
    // chain does not list.
    if (field == "Name") m.Name = value;
    else if (field == "Domain") m.Domain = value;
    else if (field == "Display") m.Display = value;
    else if (field == "Description") m.Description = value;
    else if (field == "PostSizeLimit") m.PostSizeLimit = platform::BindInt(value);
    else if (field == "PostFrom") m.PostFrom = value;
    else if (field == "ReplyTo") m.ReplyTo = value;
    else if (field == "CreatedBy") m.CreatedBy = value;
    else if (field == "CreatedDate") m.CreatedDate = value;
  }
  return m;
}

models::Forward BindForward(const platform::Params& params, std::string_view record) {
  models::Forward f;
  auto fields = platform::RecordFields(params, record);
  // Only Local is read; when it is absent nothing is assigned and Local keeps the default
  // Forward's value.
  if (auto it = fields.find("Local"); it != fields.end()) f.Local = platform::BindBool(it->second);
  return f;
}

}  // namespace controllers
