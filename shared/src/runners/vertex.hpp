#pragma once
// Whether an omp job may reach a Gemini model on Google Vertex AI with the application
// credentials granted to its agent.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::runners {

// A "google-vertex/gemini-..." model, the project, the "global" location and the credentials in
// the granted environment, and a models configuration (YAML) whose google-vertex provider speaks
// that API, bills that project and lists that model.
bool vertex_environment_is_configured(std::string_view model, std::optional<std::string_view> models_config,
                                      const std::map<std::string, std::string>& env);

}  // namespace nubo::runners
