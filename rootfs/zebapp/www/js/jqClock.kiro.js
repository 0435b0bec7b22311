/* A running clock in an element: $(el).clock({calendar: "true"|"false",
   timestamp: ms}) shows the given moment (already shifted to the wanted zone,
   so it is shown as UTC) and counts on each second; $(el).clock("destroy")
   stops the counting and leaves the time shown. */
(function ($) {
  "use strict";
  function two(n) { return (n < 10 ? "0" : "") + n; }
  function text(ms, calendar) {
    var d = new Date(ms);
    var t = two(d.getUTCHours()) + ":" + two(d.getUTCMinutes()) + ":" + two(d.getUTCSeconds());
    if (calendar) {
      t = two(d.getUTCDate()) + "." + two(d.getUTCMonth() + 1) + "." + d.getUTCFullYear() + " " + t;
    }
    return t;
  }
  $.fn.clock = function (opts) {
    return this.each(function () {
      var el = $(this), st = el.data("clock");
      if (opts === "destroy") {
        if (st) { clearInterval(st.timer); el.removeData("clock"); }
        return;
      }
      if (st) { clearInterval(st.timer); }
      var calendar = String(opts && opts.calendar) === "true";
      var ts = Number(opts && opts.timestamp);
      if (!isFinite(ts)) { ts = Date.now(); }
      var start = Date.now();
      var show = function () { el.text(text(ts + (Date.now() - start), calendar)); };
      show();
      el.data("clock", { timer: setInterval(show, 1000) });
    });
  };
}(jQuery));
