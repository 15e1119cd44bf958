// The spec commands: one request each and the daemon's answer as it came. spec_close never sends
// a "via"; specs_lines and spec_write refuse a text whose request would not fit one frame before
// anything is sent, spec_choose_folder asks the user for the folder first, and spec_write answers
// as the window's file writes do.
#include "app/actions/actions.hpp"
#include "app/actions/files.hpp"
#include "app/commands/asks.hpp"
#include "platform/utf8.hpp"

namespace brelk::app::commands {

namespace {

using control::Name;
using detail::Answering;
using detail::asking;
using detail::failed;
using detail::request_args;

inline constexpr std::string_view kPathNotUtf8 = "the path is not UTF-8";

Answer file_failed(const actions::FileError& error) { return std::unexpected(*json::parse(record::to_text(error))); }

}  // namespace

void add_spec_commands(Router& router, Shell& shell, const LinkHolder& link, const Waits& waits) {
  // Documents.
  router.add("spec_read", asking<Name::SpecRead>(link, waits, "spec_read"));
  router.add("spec_close", asking<Name::SpecClose>(link, waits, "spec_close", Answering::value, [](const Invocation& call) {
               auto at = request_args<SpecPath>(call.args);
               if (at) at->via.reset();
               return at;
             }));
  router.add("spec_context", asking<Name::SpecContext>(link, waits, "spec_context"));
  router.add("spec_rows", asking<Name::SpecRows>(link, waits, "spec_rows"));
  router.add("specs_lines", Body{[link, wait = waits.of("specs_lines")](const Invocation& call) -> Answer {
               auto lines = request_args<SpecsLines>(call.args);
               if (!lines) return lines.error();
               auto request = codec::Request::of<Name::SpecsLines>(std::move(*lines));
               if (auto fits = actions::specs_lines_fits(request); !fits) return failed(fits.error());
               return detail::answered(link, request, wait);
             }});
  router.add("spec_write", Body{[&shell, link, wait = waits.of("spec_write")](const Invocation& call) -> Answer {
               auto spec = request_args<SpecWrite>(call.args);  // "stamp" written as null when there is none
               if (!spec) return spec.error();
               auto request = codec::Request::of<Name::SpecWrite>(std::move(*spec));
               if (auto fits = actions::write_fits(request); !fits) return file_failed(fits.error());
               if (!*link) return file_failed(actions::FileError{"error", std::string(link::kNoConnection)});
               // A task list document is saved as a file is: the daemon's code in the window's words,
               // and "unknown" where the write may have happened.
               auto saved = actions::Files{shell, **link, wait}.write(request);
               if (!saved) return file_failed(saved.error());
               return std::move(*saved);
             }});

  // Pinning and attachment.
  router.add("spec_pin", asking<Name::SpecPin>(link, waits, "spec_pin"));
  router.add("spec_unpin", asking<Name::SpecUnpin>(link, waits, "spec_unpin"));
  router.add("spec_detach", asking<Name::SpecDetach>(link, waits, "spec_detach"));
  router.add("spec_attach", asking<Name::SpecAttach>(link, waits, "spec_attach"));
  // The folder picker first: its path joins the arguments in the request.
  router.add("spec_choose_folder",
             asking<Name::SpecChoose>(link, waits, "spec_choose_folder", Answering::value,
                                      [&shell](const Invocation& call) -> std::expected<SpecChoose, Answer> {
                                        auto picked = actions::pick_folder(shell, std::nullopt);
                                        if (!picked) return std::unexpected(failed(codec::ThreadError::own(picked.error())));
                                        if (!*picked) return std::unexpected(Answer(nullptr));  // cancelled: nothing sent
                                        if (!utf8::valid(**picked)) {
                                          return std::unexpected(failed(codec::ThreadError::own(std::string(kPathNotUtf8))));
                                        }
                                        json::Value args = call.args;
                                        args["path"] = std::move(**picked);
                                        return request_args<SpecChoose>(args);
                                      }));

  // Stores and listing.
  router.add("specs_list", asking<Name::SpecsList>(link, waits, "specs_list"));
  router.add("specs_stores", asking<Name::SpecsStores>(link, waits, "specs_stores"));
  router.add("specs_stores_stop", asking<Name::SpecsStoresStop>(link, waits, "specs_stores_stop"));
  router.add("specs_waits", asking<Name::SpecsWaits>(link, waits, "specs_waits"));
  router.add("specs_cli", asking<Name::SpecsCli>(link, waits, "specs_cli"));
}

}  // namespace brelk::app::commands
