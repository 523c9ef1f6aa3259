(function () {
  try {
    if (window.localStorage.getItem("vorlinde-theme") === "dark") {
      document.documentElement.classList.add("dark");
    }
  } catch (e) {
    /* storage unavailable: stay light */
  }
})();
