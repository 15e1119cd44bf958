/*
 * Binds the file, search, viewed and git request names to the records that read their keys, taking
 * the three search records whole from protocol/search.hpp.
 */
#include "protocol/control_files.hpp"

#include "protocol/search.hpp"

namespace brelk::control {

void plug_files(Table& table) {
  table.plug<req::FilesList>(Name::FilesList);
  table.plug<req::FilesSearch>(Name::FilesSearch);
  table.plug<search::TextSearch>(Name::FilesTextSearch);
  table.plug<search::TerminalsSearch>(Name::TerminalsSearch);
  table.plug<search::SymbolsSearch>(Name::LspSymbols);
  // These three names share one record, so the type alone does not tell a close from a read; the
  // name does.
  table.plug<req::OnPath>(Name::FilesClose);
  table.plug<req::OnPath>(Name::FileRead);
  table.plug<req::OnPath>(Name::FileReadImage);
  table.plug<req::FilesWrite>(Name::FilesWrite);
  table.plug<req::FileViewed>(Name::FileViewed);
  table.plug<req::ViewedList>(Name::ViewedList);
  table.plug<req::GitWatch>(Name::GitWatch);
  table.plug<req::GitDiff>(Name::GitDiff);
  // Same here: only the name says whether the paths are staged or unstaged.
  table.plug<req::GitPaths>(Name::GitStage);
  table.plug<req::GitPaths>(Name::GitUnstage);
}

}  // namespace brelk::control
