/* Page helpers used by the markup of the controls: table cell clearing,
   pop-up windows, the alarm mask chooser, blinking warnings, confirmations
   and the navigation mark. */
(function ($) {
  "use strict";

  window.setCtrlValue = function (name, value) {
    $('[name="' + name.replace(/(["\\])/g, "\\$1") + '"]').val(value).trigger("change");
  };

  window.openPopUpWindow = function (url, name) {
    var w = window.open(url, name, "width=640,height=520,scrollbars=yes,resizable=yes");
    if (w) { w.focus(); }
    return false;
  };

  window.blink = function (selector) {
    var on = true;
    setInterval(function () {
      on = !on;
      $(selector).css("visibility", on ? "visible" : "hidden");
    }, 600);
  };

  function maskField(label) {
    return $('[name="' + label + '"]');
  }

  /* The mask text "ff 00 ..." as bytes (bit n is bit n%8 of byte n/8). */
  function maskBytes(text) {
    var out = [];
    $.each($.trim(text).split(/\s+/), function (i, h) {
      if (/^[0-9a-fA-F]{2}$/.test(h)) { out.push(parseInt(h, 16)); }
    });
    return out;
  }

  window.showalarmMaskSelBox = function (label, divId, boxId) {
    var bytes = maskBytes(maskField(label).val() || "");
    var div = $("#" + divId);
    div.find("input[type=checkbox]").each(function (n) {
      var b = bytes[n >> 3] || 0;
      this.checked = (b & (1 << (n & 7))) !== 0;
      if (!this.id) {
        this.id = divId + "_bit" + n;
        $(this).parent().contents().filter(function () { return this.nodeType === 3; })
          .first().wrap('<label for="' + this.id + '"></label>');
      }
    });
    $.tinybox.show(div, function () { $.tinybox.restore(div); });
  };

  window.updateAlarmMaskFldAndCloseBox = function (label, divId, boxId) {
    var div = $("#" + divId), bytes = [], n, parts = [];
    var len = Math.max(1, Math.ceil(div.find("input[type=checkbox]").length / 8));
    for (n = 0; n < len; n++) { bytes.push(0); }
    div.find("input[type=checkbox]").each(function (i) {
      if (this.checked) { bytes[i >> 3] |= (1 << (i & 7)); }
    });
    for (n = 0; n < bytes.length; n++) { parts.push((bytes[n] < 16 ? "0" : "") + bytes[n].toString(16)); }
    maskField(label).val(parts.join(" ")).trigger("change");
    $.tinybox.hide();
  };

  $(function () {
    var page = (window.location.pathname.split("/").pop() || "index.html");
    $("#nav a").each(function () {
      if ($(this).attr("href") === page) { $(this).attr("aria-current", "page"); }
    });
    $(document).on("submit", "form[data-confirm]", function (e) {
      if (!window.confirm($(this).attr("data-confirm"))) { e.preventDefault(); }
    });
    $(document).on("click", "[data-popup]", function (e) {
      e.preventDefault();
      window.openPopUpWindow($(this).attr("href"), $(this).attr("data-popup"));
    });
    $(document).on("click", "[data-close-window]", function (e) {
      e.preventDefault();
      window.close();
    });
  });
}(jQuery));

/* The manual time field keeps counting from the moment the page was
   rendered until the operator edits it, so that a form left open does not
   send a stale time. */
(function ($) {
  "use strict";
  function two(n) { return (n < 10 ? "0" : "") + n; }
  $(function () {
    $("form.live-time input[datetime]").each(function () {
      var el = $(this), edited = false;
      var m = /^(\d\d):(\d\d):(\d\d) (\d\d)\.(\d\d)\.(\d\d)$/.exec(el.val());
      if (!m) { return; }
      var base = Date.UTC(2000 + Number(m[6]), Number(m[5]) - 1, Number(m[4]),
                          Number(m[1]), Number(m[2]), Number(m[3]));
      var start = Date.now();
      el.on("input", function () { edited = true; });
      setInterval(function () {
        if (edited) { return; }
        var d = new Date(base + (Date.now() - start));
        el.val(two(d.getUTCHours()) + ":" + two(d.getUTCMinutes()) + ":" + two(d.getUTCSeconds()) + " " +
               two(d.getUTCDate()) + "." + two(d.getUTCMonth() + 1) + "." + two(d.getUTCFullYear() % 100));
      }, 1000);
    });
  });
}(jQuery));
