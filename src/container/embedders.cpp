/*
 * Translates the settings' two model blocks into the options their embedders take, field by field,
 * and names the folder for fetched models; nothing is opened or contacted here.
 */
#include "container/embedders.hpp"

#include <filesystem>

#include "base/xdg.hpp"

namespace tarvo::container {

base::Result<std::string> ModelsFolder() {
  auto cache = base::CacheHome();
  if (!cache) return base::Fail(cache.error());
  return (std::filesystem::path(*cache) / "tarvo" / "models").string();
}

adapter::embed::onnx::Options LocalOptions(const adapter::settings::LocalModel& local,
                                           std::string cache, std::string runtime) {
  adapter::embed::onnx::Options o;
  o.Name = local.Name;
  o.Dir = local.Dir;
  o.File = local.File;
  o.BatchTexts = local.BatchTexts;
  o.Download = local.Download;
  o.Cache = std::move(cache);
  // An empty path leaves the default that Options carries.
  if (!runtime.empty()) o.Runtime = std::move(runtime);
  return o;
}

adapter::embed::openai::Options ServiceOptions(const adapter::settings::ServiceModel& service) {
  adapter::embed::openai::Options o;
  o.BaseURL = service.BaseURL;
  o.Name = service.Name;
  o.BatchCharacters = service.BatchCharacters;
  // The key is resolved now, so a later change of the settings does not reach options already
  // made. Printed takes the settings' own text form.
  o.Key = service.Key();
  o.Printed = service.String();
  return o;
}

}  // namespace tarvo::container
