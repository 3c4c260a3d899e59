// Marks the page's root with data-keyboard while the person works it by keys, and clears the mark
// at the next press of a pointer. The focus ring keys on it as well as on :focus-visible: this
// engine draws :focus-visible only where it moved the focus itself, not where a script moves it
// in answer to a key (Tab round a modal sheet, Escape handing the focus back to its opener).
(function () {
  var root = document.documentElement;
  var alone = { Shift: 1, Control: 1, Alt: 1, AltGraph: 1, Meta: 1, CapsLock: 1 };
  addEventListener("keydown", function (e) {
    if (e.ctrlKey || e.metaKey || e.altKey || alone[e.key]) return;
    root.setAttribute("data-keyboard", "");
  }, true);
  addEventListener("pointerdown", function () { root.removeAttribute("data-keyboard"); }, true);
})();
