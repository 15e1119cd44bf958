// The spec commands: each reads its arguments, builds one spec request and hands the daemon's
// answer back unchanged. Three do more: specs_lines and spec_write refuse a text whose request
// would not fit one frame before anything is sent, spec_choose_folder asks the user for the
// folder first, and spec_write answers as the window's file writes do.
#include "app/actions/actions.hpp"
#include "app/actions/files.hpp"
#include "app/codec/arguments.hpp"
#include "app/commands/forward.hpp"
#include "app/commands/forwarded.hpp"
#include "platform/utf8.hpp"
#include "protocol/spec_requests.hpp"
#include "protocol/stamp.hpp"

namespace brelk::app::commands {

namespace {

using detail::Args;
using Name = control::Name;

inline constexpr std::string_view kPathNotUtf8 = "the path is not UTF-8";

Answer file_failed(const actions::FileError& error) { return std::unexpected(*json::parse(record::to_text(error))); }

SpecRef spec_ref(Args& a) {
  SpecRef ref;
  ref.project = a.need<ProjectId>("project");
  ref.spec = a.need<std::string>("spec");
  return ref;
}

SpecPath spec_path(Args& a, bool with_via) {
  SpecPath at;
  at.project = a.need<ProjectId>("project");
  at.spec = a.need<std::string>("spec");
  at.path = a.need<std::string>("path");
  if (with_via) at.via = a.maybe<std::string>("via");
  return at;
}

}  // namespace

void add_spec_commands(Router& router, Shell& shell, const LinkHolder& holder, SpecWaits waits) {
  const auto limit = waits.ask;
  auto command = [&router, holder, limit](std::string_view name, auto build) {
    router.add(name, detail::guarded([holder, limit, build](const Invocation& call) -> Answer {
                 Args a(call.args);
                 auto request = build(a);
                 if (a.fault()) return detail::unread_args(*a.fault());
                 return detail::forward(holder, request, limit);
               }));
  };

  // Documents.
  command("spec_read", [](Args& a) { return codec::Request::of<Name::SpecRead>(spec_path(a, true)); });
  command("spec_close", [](Args& a) { return codec::Request::of<Name::SpecClose>(spec_path(a, false)); });
  command("spec_context", [](Args& a) {
    SpecContext context;
    context.project = a.need<ProjectId>("project");
    context.folder = a.maybe<FolderId>("folder");
    context.spec = a.maybe<std::string>("spec");
    context.path = a.need<std::string>("path");
    return codec::Request::of<Name::SpecContext>(std::move(context));
  });
  command("spec_rows", [](Args& a) { return codec::Request::of<Name::SpecRows>(spec_ref(a)); });
  router.add("specs_lines", detail::guarded([holder, limit](const Invocation& call) -> Answer {
               Args a(call.args);
               SpecsLines lines;
               lines.project = a.need<ProjectId>("project");
               lines.text = a.need<std::string>("text");
               lines.initiative = a.maybe<bool>("initiative").value_or(false);
               if (a.fault()) return detail::unread_args(*a.fault());
               auto request = codec::Request::of<Name::SpecsLines>(std::move(lines));
               if (auto fits = actions::specs_lines_fits(request); !fits) return detail::thread_failed(fits.error());
               return detail::forward(holder, request, limit);
             }));
  router.add("spec_write", detail::guarded([&shell, holder, write = waits.write](const Invocation& call) -> Answer {
               Args a(call.args);
               SpecWrite spec;
               spec.project = a.need<ProjectId>("project");
               spec.spec = a.need<std::string>("spec");
               spec.path = a.need<std::string>("path");
               spec.text = a.need<std::string>("text");
               spec.stamp = a.maybe<Stamp>("stamp");  // written as null when there is none
               if (a.fault()) return file_failed(actions::FileError{"error", "the arguments do not read: " + *a.fault()});
               auto request = codec::Request::of<Name::SpecWrite>(std::move(spec));
               if (auto fits = actions::write_fits(request); !fits) return file_failed(fits.error());
               if (!*holder) return file_failed(actions::FileError{"error", std::string(link::kNoConnection)});
               // A spec document is saved as a file is: the daemon's code in the window's words,
               // and "unknown" where the write may have happened.
               auto saved = actions::Files{shell, **holder, write}.write(request);
               if (!saved) return file_failed(saved.error());
               return std::move(*saved);
             }));

  // Pinning and attachment.
  command("spec_pin", [](Args& a) { return codec::Request::of<Name::SpecPin>(spec_ref(a)); });
  command("spec_unpin", [](Args& a) { return codec::Request::of<Name::SpecUnpin>(spec_ref(a)); });
  command("spec_detach", [](Args& a) { return codec::Request::of<Name::SpecDetach>(spec_ref(a)); });
  command("spec_attach", [](Args& a) {
    SpecAttach attach;
    attach.project = a.need<ProjectId>("project");
    attach.ticket = a.need<std::string>("ticket");
    attach.picks = a.need<std::vector<Pick>>("picks", codec::UiList<Pick>{});
    return codec::Request::of<Name::SpecAttach>(std::move(attach));
  });
  router.add("spec_choose_folder", detail::guarded([&shell, holder, limit](const Invocation& call) -> Answer {
               Args a(call.args);
               SpecChoose choose;
               choose.project = a.need<ProjectId>("project");
               choose.ticket = a.need<std::string>("ticket");
               if (a.fault()) return detail::unread_args(*a.fault());
               auto picked = actions::pick_folder(shell, std::nullopt);
               if (!picked) return detail::thread_failed(codec::ThreadError::own(picked.error()));
               if (!*picked) return nullptr;  // cancelled: no folder, nothing sent
               if (!utf8::valid(**picked)) return detail::thread_failed(codec::ThreadError::own(std::string(kPathNotUtf8)));
               choose.path = std::move(**picked);
               return detail::forward(holder, codec::Request::of<Name::SpecChoose>(std::move(choose)), limit);
             }));

  // Stores and listing.
  command("specs_list", [](Args& a) { return codec::Request::of<Name::SpecsList>(SessionRef{a.need<ProjectId>("project")}); });
  command("specs_stores", [](Args& a) {
    SpecsStoresReq stores;
    stores.project = a.need<ProjectId>("project");
    stores.fresh = a.maybe<bool>("fresh").value_or(false);
    return codec::Request::of<Name::SpecsStores>(std::move(stores));
  });
  command("specs_stores_stop",
          [](Args& a) { return codec::Request::of<Name::SpecsStoresStop>(BrowseRef{a.need<std::string>("ticket")}); });
  command("specs_waits", [](Args& a) { return codec::Request::of<Name::SpecsWaits>(SessionRef{a.need<ProjectId>("project")}); });
  command("specs_cli", [](Args&) { return codec::Request::of<Name::SpecsCli>(SpecsCli{}); });
}

}  // namespace brelk::app::commands
