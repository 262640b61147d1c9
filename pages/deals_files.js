// The deal-folder screen's file pane: the folder's files, read again only when the folder changed.
// Loaded after deals.js.
(function () {
  'use strict';

  var BADGES = { pdf: 'PDF', word: 'Word', powerpoint: 'PPT', excel: 'Excel', text: 'Text', email: 'Email' };
  var NO_BADGE = '—';
  var DECK_KINDS = ['pdf', 'powerpoint'];

  var D = window.quovDeals;
  var $ = D.$;
  var T = D.T;
  var clear = D.clear;
  var currentFolder = D.currentFolder;
  var element = D.element;
  var fill = D.fill;
  var invoke = D.invoke;
  var linkButton = D.linkButton;
  var logged = D.logged;
  var state = D.state;

  // ---- the file pane ----

  // A big folder's list is costly to answer and to draw (20,000 rows are 2 MB), so it is read
  // again only when the folder changed: its counts or scan in the overview, or its newest events
  // (a rename or a re-read leaves the counts alone but not the events). While a scan runs, fetches
  // keep a gap of FILES_COST_GAP times what the last one took, at most FILES_GAP_MOST_MS, so a
  // small folder still follows every poll.
  var FILES_COST_GAP = 20;
  var FILES_GAP_MOST_MS = 5000;
  var fileRows = [];
  var files = {
    folder: null, fetchedFolder: null, fetchedEvents: null, events: null,
    eventsPending: false, number: 0, fetchedAt: 0, cost: 0, drawn: {}, drawnFrom: null
  };

  function folderSign(folder) {
    return JSON.stringify([folder.present, folder.counts, folder.reading]);
  }

  function filesStale(folder) {
    if (files.folder !== folder.id) return true;
    return files.fetchedFolder !== folderSign(folder) ||
      (files.events !== null && files.fetchedEvents !== files.events);
  }

  function fileStatus(file) {
    switch (file.status) {
      case 'read': return fill(T.fileRead, { n: file.passages });
      case 'no_text': return T.fileNoText;
      case 'failed': return fill(T.fileFailed, { detail: file.detail });
      case 'too_large': return T.fileTooLarge;
      default: return T.fileUnsupported;
    }
  }

  // `force`: the folder was just selected or its content asked for again.
  function loadFiles(folder, force) {
    var otherFolder = files.folder !== folder.id;
    if (!force && !otherFolder && !filesStale(folder)) return drawFiles(folder);
    var now = Date.now();
    if (!force && !otherFolder && folder.reading &&
        now - files.fetchedAt < Math.min(FILES_GAP_MOST_MS, FILES_COST_GAP * files.cost)) {
      return drawFiles(folder);
    }
    if (otherFolder) {
      files.folder = folder.id;
      files.events = null;
      fileRows = [];
      files.drawn = {};
      files.drawnFrom = null;
    }
    var number = ++files.number;
    files.fetchedAt = now;
    files.fetchedFolder = folderSign(folder);
    files.fetchedEvents = files.events;
    files.eventsPending = true;
    return invoke('deals_files', { id: folder.id }).then(function (answer) {
      files.cost = Date.now() - now;
      if (state.selected !== folder.id || number !== files.number) return;
      fileRows = Array.isArray(answer) ? answer : [];
      drawFiles(currentFolder() || folder);
    }, function (error) {
      if (number === files.number) files.fetchedFolder = null;  // the next poll tries again
      logged('deals_files')(error);
    });
  }

  // Called with each context answer: new events mean new or re-read files. A fetch started since
  // the last context answer already covers them.
  function noteEvents(folder, events) {
    if (files.folder !== folder.id) return;
    var covered = files.eventsPending || files.fetchedEvents === null;
    files.eventsPending = false;
    files.events = JSON.stringify(events);
    if (covered) files.fetchedEvents = files.events;
    else if (files.fetchedEvents !== files.events) loadFiles(folder, false);
  }

  function fileItem(folder, file) {
    var item = element('li', 'file-item');
    item.appendChild(element('span', 'badge', file.kind ? (BADGES[file.kind] || NO_BADGE) : NO_BADGE));
    var body = element('div', 'file-body');
    body.appendChild(linkButton(file.path, 'file-link', function () {
      invoke('deals_open_file', { id: folder.id, path: file.path }).catch(logged('deals_open_file'));
    }));
    body.appendChild(element('span', 'file-status status-' + file.status, fileStatus(file)));
    item.appendChild(body);
    if (file.status === 'read' && DECK_KINDS.indexOf(file.kind) >= 0) item.appendChild(D.reviewButton(folder, file));
    return item;
  }

  // Only rows whose file or review state changed are built again; the others stay in place.
  function drawFiles(folder) {
    var list = $('.file-list');
    var showOther = $('.show-other').checked;
    var reviewing = folder.reviewing || [];
    var from = [fileRows, showOther, JSON.stringify(reviewing)];
    var last = files.drawnFrom;
    if (last && last[0] === from[0] && last[1] === from[1] && last[2] === from[2]) return;
    files.drawnFrom = from;
    var kept = files.drawn;
    var drawn = {};
    var items = [];
    fileRows.forEach(function (file) {
      if (file.status === 'unsupported' && !showOther) return;
      var key = JSON.stringify([file.kind, file.status, file.detail, file.passages,
        reviewing.indexOf(file.path) >= 0]);
      var old = kept[file.path];
      var reuse = old && old.key === key && !drawn[file.path];
      var item = reuse ? old.item : fileItem(folder, file);
      drawn[file.path] = { key: key, item: item };
      items.push(item);
    });
    // Rows gone or built anew leave first, so that the walk below only inserts.
    var keptPaths = Object.keys(kept);
    if (!keptPaths.length) clear(list);
    keptPaths.forEach(function (path) {
      var old = kept[path].item;
      if ((!drawn[path] || drawn[path].item !== old) && old.parentNode === list) list.removeChild(old);
    });
    var cursor = list.firstChild;
    items.forEach(function (item) {
      if (item === cursor) cursor = cursor.nextSibling;
      else list.insertBefore(item, cursor);
    });
    while (cursor) {
      var next = cursor.nextSibling;
      list.removeChild(cursor);
      cursor = next;
    }
    files.drawn = drawn;
  }

  D.drawFiles = drawFiles;
  D.files = files;
  D.loadFiles = loadFiles;
  D.noteEvents = noteEvents;
})();
