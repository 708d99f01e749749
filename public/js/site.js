// mailweb: the little the pages do in the browser. Every page works without
// it; this only moves the focus to an error summary, makes its links focus
// their fields, and runs the member filter. No inline script: the site's
// Content-Security-Policy allows scripts from this file's origin only.
(function () {
  'use strict';

  // After a refused post the summary of its errors takes the focus, so that
  // the messages are read out and seen first, wherever the page was scrolled.
  function focusErrorSummary() {
    var summary = document.getElementById('error-summary');
    if (!summary) return;
    if (document.activeElement !== summary) summary.focus();
    summary.addEventListener('click', function (event) {
      var link = event.target.closest('a[href^="#"]');
      if (!link) return;
      var target = document.getElementById(decodeURIComponent(link.getAttribute('href').slice(1)));
      if (!target) return;
      event.preventDefault();
      // A field is brought into view with its label above it.
      var label = target.id ? document.querySelector('label[for="' + CSS.escape(target.id) + '"]') : null;
      (label || target).scrollIntoView({ block: 'start' });
      if (target.tabIndex < 0 && !/^(INPUT|SELECT|TEXTAREA|BUTTON|A)$/.test(target.tagName)) {
        target.setAttribute('tabindex', '-1');
      }
      target.focus({ preventScroll: true });
    });
  }

  var kShownMax = 200;  // matching lines listed at most; the count says how many there are

  function normalize(text) {
    return text.normalize('NFKC').toLowerCase();
  }

  // The member filter: lines of the member text that hold what is typed
  // (part of an address or a name), ignoring case and full/half width. The
  // text area itself is left as it is.
  function startMemberFilter() {
    var box = document.getElementById('member-filter');
    var input = document.getElementById('member-filter-input');
    var count = document.getElementById('member-filter-count');
    var results = document.getElementById('member-filter-results');
    var source = document.getElementById(box ? box.getAttribute('data-source') : '');
    if (!box || !input || !count || !results || !source) return;
    box.hidden = false;

    function update() {
      var query = normalize(input.value.trim());
      results.textContent = '';
      if (query === '') {
        count.textContent = '';
        return;
      }
      var lines = source.value.split(/\r\n|\r|\n/);
      var total = 0;
      var found = 0;
      var fragment = document.createDocumentFragment();
      for (var i = 0; i < lines.length; i++) {
        var line = lines[i].trim();
        if (line === '' || line.charAt(0) === '#') continue;
        total++;
        if (normalize(line).indexOf(query) < 0) continue;
        found++;
        if (found <= kShownMax) {
          var item = document.createElement('li');
          item.textContent = line.replace(/\s+/, ' ');
          fragment.appendChild(item);
        }
      }
      results.appendChild(fragment);
      var text = total + ' 件中 ' + found + ' 件が一致しました。';
      if (found > kShownMax) text += '(最初の ' + kShownMax + ' 件を表示しています)';
      count.textContent = text;
    }

    input.addEventListener('input', update);
    source.addEventListener('input', function () {
      if (input.value.trim() !== '') update();
    });
    update();
  }

  focusErrorSummary();
  startMemberFilter();
})();
