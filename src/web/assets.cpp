/*
 * Holds the three files the web view serves from memory: the stylesheet, a small script and the
 * SVG icon. findAsset maps an exact file name to a static Asset that pairs a content type with its
 * body. render calls it for "/static/<name>" and for "/favicon.ico", which is answered with the
 * icon. The content security policy in app.cpp allows styles and scripts only from this origin, so
 * all styling and behaviour for the pages is delivered through these assets rather than inline.
 * The stylesheet defines custom properties on :root for colours, spacing and fonts, and the later
 * rules refer to these through var().
 */
#include "web/assets.h"

namespace web {

namespace {

// Colours, sizes and corners come from the workbench style guide's tokens.
// Two are darker than the guide's values where its text would not reach a
// 4.5:1 contrast: links (--link) and text on accent fills.
constexpr std::string_view kCss = R"css(:root{
--surface-app:#FAFAF7;--surface-panel:#F3F1EA;--surface-raised:#FFFFFF;
--border-subtle:#E4E0D5;--border-strong:#C9C3B3;
--text-primary:#2B2F36;--text-muted:#6B7078;
--accent:#E58A2E;--accent-text:#2B2F36;
--status-ok:#4C9A5B;--status-warn:#C98A14;--status-error:#D2524C;--status-info:#3E7CB1;
--link:#2F6A9C;
--font-sans:system-ui,"DejaVu Sans",sans-serif;--font-mono:ui-monospace,"DejaVu Sans Mono",monospace;
--space-1:4px;--space-2:8px;--space-3:12px;--space-4:16px;--space-5:20px;--space-6:24px;--radius:4px}
*{box-sizing:border-box}
html{background:var(--surface-app);color:var(--text-primary)}
body{margin:0;font:14px/20px var(--font-sans)}
a{color:var(--link)}
a:focus-visible,button:focus-visible,input:focus-visible,select:focus-visible,summary:focus-visible{outline:2px solid var(--accent);outline-offset:2px}
code,pre,.mono{font:13px/18px var(--font-mono)}
pre{background:var(--surface-raised);border:1px solid var(--border-subtle);border-radius:var(--radius);padding:var(--space-3);overflow:auto}
.skip{position:absolute;left:-9999px}.skip:focus{left:var(--space-2);top:var(--space-2);background:var(--surface-raised);padding:var(--space-2)}
.visually-hidden{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
.topbar{display:flex;align-items:center;gap:var(--space-4);min-height:40px;padding:0 var(--space-4);background:var(--surface-panel);border-bottom:1px solid var(--border-subtle);flex-wrap:wrap}
.brand{font:600 16px/22px var(--font-sans);color:var(--text-primary);text-decoration:none}
.topbar ul{display:flex;gap:var(--space-1);list-style:none;margin:0;padding:0}
.topbar nav a{display:block;padding:var(--space-2) var(--space-3);color:var(--text-primary);text-decoration:none;border-bottom:2px solid transparent}
.topbar nav a[aria-current=page]{border-bottom-color:var(--accent)}
.topsearch{margin-left:auto;display:flex;gap:var(--space-1)}
input,select{height:28px;border:1px solid var(--border-strong);border-radius:var(--radius);background:var(--surface-raised);color:var(--text-primary);padding:0 var(--space-2);font:inherit}
input[type=search]{width:16em}
input[type=checkbox],input[type=radio]{height:auto;vertical-align:middle;margin:0 var(--space-1) 0 0}
input.wide{width:100%;max-width:40em}
button{height:28px;border:1px solid var(--border-strong);border-radius:var(--radius);background:var(--surface-panel);color:var(--text-primary);padding:0 var(--space-3);font:13px/18px var(--font-sans);cursor:pointer}
button.primary{background:var(--accent);border-color:var(--accent);color:var(--accent-text);font-weight:600}
button.danger{border-color:var(--status-error)}
main{padding:var(--space-4) var(--space-6);max-width:1280px}
h1{font:600 20px/28px var(--font-sans);margin:var(--space-2) 0 var(--space-3)}
h2{font:600 16px/22px var(--font-sans);margin:var(--space-5) 0 var(--space-2)}
h3{font:600 14px/20px var(--font-sans);margin:var(--space-4) 0 var(--space-2)}
.muted{color:var(--text-muted)}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(280px,1fr));gap:var(--space-3);padding:0;list-style:none}
.card{background:var(--surface-raised);border:1px solid var(--border-subtle);border-radius:var(--radius);padding:var(--space-3)}
.card p{margin:var(--space-1) 0 0}
table{border-collapse:collapse;width:100%;background:var(--surface-raised)}
th,td{text-align:left;vertical-align:top;padding:var(--space-1) var(--space-2);border-bottom:1px solid var(--border-subtle)}
tbody tr:hover{background:var(--surface-panel)}
td.num,th.num{text-align:right;font-variant-numeric:tabular-nums}
.tag{display:inline-block;border:1px solid var(--border-strong);border-radius:10px;padding:0 var(--space-2);margin:0 var(--space-1) var(--space-1) 0;font-size:12px;line-height:18px;background:var(--surface-raised)}
.status{display:inline-block;padding-left:var(--space-2);border-left:4px solid var(--status-info)}
.status.ok{border-left-color:var(--status-ok)}.status.warn{border-left-color:var(--status-warn)}.status.error{border-left-color:var(--status-error)}
.notice{background:var(--surface-raised);border:1px solid var(--border-subtle);border-left:4px solid var(--status-info);border-radius:var(--radius);padding:var(--space-3);margin:var(--space-3) 0}
.notice.ok{border-left-color:var(--status-ok)}.notice.error{border-left-color:var(--status-error)}.notice.warn{border-left-color:var(--status-warn)}
.filters{display:flex;flex-wrap:wrap;gap:var(--space-2) var(--space-3);align-items:end;margin-bottom:var(--space-3)}
.filters label{display:flex;flex-direction:column;font-size:13px}
.doc{display:grid;grid-template-columns:280px minmax(0,1fr);gap:var(--space-6)}
.doc aside{background:var(--surface-panel);border:1px solid var(--border-subtle);border-radius:var(--radius);padding:var(--space-3);align-self:start;position:sticky;top:var(--space-2);max-height:calc(100vh - 16px);overflow:auto}
.outline{list-style:none;margin:0;padding:0}
.outline li{margin:0 0 var(--space-1)}
.outline .size{color:var(--text-primary);font-size:12px}
.content{background:var(--surface-raised);border:1px solid var(--border-subtle);border-radius:var(--radius);padding:var(--space-2) var(--space-6) var(--space-6)}
.content img{max-width:100%}
.content table{width:auto}
.scroll{overflow-x:auto;margin:var(--space-2) 0}
dl.meta{display:grid;grid-template-columns:max-content 1fr;gap:var(--space-1) var(--space-3);margin:0}
dl.meta dt{font-weight:600}dl.meta dd{margin:0;overflow-wrap:anywhere}
.cmd{display:flex;gap:var(--space-2);align-items:center;margin:var(--space-1) 0}
.cmd code{background:var(--surface-raised);border:1px solid var(--border-subtle);border-radius:var(--radius);padding:0 var(--space-1);overflow-wrap:anywhere}
.graph{background:var(--surface-raised);border:1px solid var(--border-subtle);border-radius:var(--radius);overflow:auto}
.graph svg{display:block}
.graph a text{fill:var(--link)}
.graph rect.node{fill:var(--surface-panel);stroke:var(--border-strong)}
.graph text{font:12px var(--font-mono);fill:var(--link)}
.graph a:focus-visible rect.node{stroke:var(--accent);stroke-width:2}
.graph .edge{fill:none;stroke-width:1.5}.graph .edge.pre{stroke:var(--text-muted)}
.graph .edge.rel{stroke:var(--status-info);stroke-dasharray:4 3;stroke-opacity:.6}.graph .arrowhead{fill:var(--text-muted)}
.outline .lvl-2{padding-left:var(--space-3)}.outline .lvl-3{padding-left:var(--space-6)}
.outline .lvl-4,.outline .lvl-5,.outline .lvl-6{padding-left:36px}
.hits{padding:0;list-style:none}
fieldset{border:1px solid var(--border-subtle);border-radius:var(--radius)}
caption{text-align:left;font-weight:600;padding:var(--space-1) 0}
.hit{margin-bottom:var(--space-3)}
.pager{display:flex;gap:var(--space-3);margin:var(--space-3) 0}
form.stack{display:flex;flex-direction:column;gap:var(--space-2);align-items:flex-start;background:var(--surface-raised);border:1px solid var(--border-subtle);border-radius:var(--radius);padding:var(--space-3);margin-bottom:var(--space-4)}
@media (max-width:900px){.doc{grid-template-columns:minmax(0,1fr)}.doc aside{position:static;max-height:none}main{padding:var(--space-3)}}
)css";

// Only enhancements: every page reads and works without it.
constexpr std::string_view kJs = R"js('use strict';
document.addEventListener('click', function (event) {
  var button = event.target.closest('button[data-copy]');
  if (!button || !navigator.clipboard) return;
  navigator.clipboard.writeText(button.getAttribute('data-copy')).then(function () {
    button.textContent = 'Copied';
    setTimeout(function () { button.textContent = 'Copy'; }, 1500);
  }, function () {});
});
)js";

// The icon is drawn in colours that also appear in the stylesheet: #FAFAF7 as --surface-app,
// #E58A2E as --accent and #2B2F36 as --text-primary. It is served as both /static/icon.svg and
// /favicon.ico.
constexpr std::string_view kIcon =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="2" y="1.5" width="12" height="13" rx="1.5" fill="#FAFAF7" stroke="#E58A2E" stroke-width="1.5"/><path d="M5 5h6M5 8h6M5 11h4" stroke="#2B2F36" stroke-width="1.5"/></svg>)svg";

// Each Asset holds a string_view into constexpr literal data with static storage, so the pointers
// findAsset returns stay valid for the whole run, and render copies the body into each Response.
// Below 900px wide, the stylesheet's media rule collapses the document grid to one column and
// unpins the outline aside.
const Asset kCssAsset{"text/css; charset=utf-8", kCss};
// The script adds one delegated click listener on document: a click inside a button with data-copy
// writes that attribute's text to the clipboard, shows "Copied" and then resets the label to
// "Copy" after 1500 ms. Without the clipboard API it does nothing, and a rejected write is
// ignored.
const Asset kJsAsset{"text/javascript; charset=utf-8", kJs};
// The SVG is sent without a charset parameter, unlike the two text assets.
const Asset kIconAsset{"image/svg+xml", kIcon};

}  // namespace

// Matching is exact and case-sensitive: "App.css" or "app.css.map" returns nullptr, which render
// turns into a 404 page.
const Asset* findAsset(std::string_view name) {
  if (name == "app.css") return &kCssAsset;
  if (name == "app.js") return &kJsAsset;
  // render's favicon branch dereferences this result without a check, so it relies on this name
  // being present here.
  if (name == "icon.svg") return &kIconAsset;
  return nullptr;
}

}  // namespace web
