// Stands in for the library page: shows that the page's own script runs.
(function () {
  "use strict";
  var state = document.getElementById("state");
  if (state) state.textContent = "Ready.";
  document.documentElement.setAttribute("data-page-script", "ran");
})();
