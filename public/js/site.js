// mailweb: the little the pages do in the browser. Every page works without
// it; this only moves the focus to an error summary, makes its links focus
// their fields, runs the member filter, and keeps a posted form from being
// posted twice while it says what is happening. No inline script: the
// site's Content-Security-Policy allows scripts from this file's origin only.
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

  var kDefaultProgress = '送信しています。しばらくお待ちください…';

  // A post can take long (hundreds of members are a backend run each way):
  // after the first submit the form says what is happening and posts no
  // second time, whether by a double click or Enter pressed again. The
  // buttons are disabled; the one that was pressed still posts its name
  // and value (a disabled button would not), through a hidden field.
  function guardPostedForms() {
    var forms = [];
    var all = document.querySelectorAll('form');
    for (var i = 0; i < all.length; i++) {
      if (all[i].method === 'post') forms.push(guardForm(all[i]));
    }
    // A page the browser kept in memory comes back usable after "back".
    window.addEventListener('pageshow', function (event) {
      if (!event.persisted) return;
      for (var j = 0; j < forms.length; j++) forms[j]();
    });
  }

  // Watches one form; returns what makes it usable again.
  function guardForm(form) {
    // The live region exists before it speaks, so screen readers announce it.
    var progress = document.createElement('p');
    progress.className = 'progress';
    progress.setAttribute('role', 'status');
    var actions = form.querySelector('.actions');
    if (actions) {
      actions.parentNode.insertBefore(progress, actions.nextSibling);
    } else {
      form.appendChild(progress);
    }
    var carried = null;

    form.addEventListener('submit', function (event) {
      if (form.hasAttribute('data-submitting')) {
        event.preventDefault();
        return;
      }
      form.setAttribute('data-submitting', '');
      form.setAttribute('aria-busy', 'true');
      var submitter = event.submitter;
      if (submitter && submitter.name) {
        carried = document.createElement('input');
        carried.type = 'hidden';
        carried.name = submitter.name;
        carried.value = submitter.value;
        form.appendChild(carried);
      }
      var buttons = form.querySelectorAll('button, input[type=submit]');
      for (var i = 0; i < buttons.length; i++) buttons[i].disabled = true;
      progress.textContent = (submitter && submitter.getAttribute('data-progress')) ||
        form.getAttribute('data-progress') || kDefaultProgress;
    });

    return function reset() {
      form.removeAttribute('data-submitting');
      form.removeAttribute('aria-busy');
      if (carried) carried.remove();
      carried = null;
      var buttons = form.querySelectorAll('button, input[type=submit]');
      for (var i = 0; i < buttons.length; i++) buttons[i].disabled = false;
      progress.textContent = '';
    };
  }

  focusErrorSummary();
  startMemberFilter();
  guardPostedForms();
})();
