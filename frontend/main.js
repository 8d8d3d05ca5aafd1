// The library page's start-up, loaded after the parts in page/: every
// part's controls wired, then the default library opened and read.
(function () {
  "use strict";

  var $ = PageCore.$, invoke = PageCore.invoke, say = PageCore.say, prepare = PageCore.prepare,
      catchUnavailable = PageCore.catchUnavailable, refresh = PageCore.refresh,
      libraryChanged = PageCore.libraryChanged, openAnotherLibrary = PageCore.openAnotherLibrary;
  var errorText = PageTexts.errorText;

  async function boot() {
    var info;
    try {
      info = await invoke("open_default_library");
    } catch (error) {
      var problem = "Could not open the library: " + errorText(error);
      say(problem);
      PageCore.openingFailed(problem);
      return;
    }
    libraryChanged(info);
    await refresh();
  }

  function start() {
    prepare(document);
    PageMenus.setUpPaneResize();
    window.addEventListener("resize", PageMenus.setUpPaneResize);
    PageSync.setUpSync();
    document.addEventListener("click", catchUnavailable, true);
    PageList.setUpList();
    PageDuplicates.setUpDuplicates();
    PageDialogs.setUpFiling();
    PageList.setUpSort();
    PageList.setUpLayout();
    PageList.setUpTypes();
    PageMenus.setUpContextMenu();
    PageSelection.setUpBulk();
    PageCitations.setUpExport();
    PageCitations.setUpCitations();
    PageDialogs.setUpCreate();
    $("btn-import").addEventListener("click", PageCitations.openImportMenu);
    PageDetail.setUpDetail();
    $("btn-open").addEventListener("click", openAnotherLibrary);
    PageList.drawWorks();
    boot();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
