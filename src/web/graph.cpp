/*
 * Builds the document graph as one SVG string of linked boxes and curved edges. Prerequisite edges
 * first fix each node's column, nodes then fill their columns top to bottom in input order, and
 * the furthest box sets the canvas size. A missing or empty node list gives an empty string.
 */
#include "web/graph.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/utf8.h"
#include "web/html.h"

namespace web {

namespace {

// Grid in SVG units: columns 270 apart, rows 42 apart, inside a 10-unit margin.
constexpr int kBoxWidth = 210;
constexpr int kBoxHeight = 30;
constexpr int kColumnGap = 60;
constexpr int kRowGap = 12;
constexpr int kMargin = 10;

// At most n characters (whole UTF-8 characters), with an ellipsis when cut.
std::string clip(std::string_view text, size_t n) {
  size_t chars = 0, i = 0;
  while (i < text.size() && chars < n) {
    // Steps at least one byte so a zero-length decode cannot stall the loop.
    i += std::max<size_t>(1, utf8::decode(text, i).length);
    ++chars;
  }
  // Reaching the end means nothing was cut: with n = 30 a 30-character text comes back whole,
  // while a 31-character one keeps 30 characters plus the ellipsis.
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "…";
}

}  // namespace

std::string graphSvg(const json::Object& graph) {
  const json::Value* nodesValue = graph.find("nodes");
  const json::Value* edgesValue = graph.find("edges");
  if (!nodesValue || !nodesValue->isArray() || nodesValue->asArray().empty()) return "";
  const json::Array& nodes = nodesValue->asArray();
  const json::Array empty;
  const json::Array& edges = edgesValue && edgesValue->isArray() ? edgesValue->asArray() : empty;

  // Column of a document: one right of the furthest right of what it needs
  // first; a cycle stops growing after as many rounds as there are nodes.
  std::map<std::string, int> column;
  for (const json::Value& n : nodes) column[std::string(n.getString("id"))] = 0;
  // If A needs B and B needs C, round one puts A and B in column 1, round two moves A to 2, and
  // round three changes nothing and stops.
  for (size_t round = 0; round < nodes.size(); ++round) {
    bool changed = false;
    for (const json::Value& e : edges) {
      if (e.getString("type") != "prerequisite") continue;
      int need = column[std::string(e.getString("to"))] + 1;
      int& at = column[std::string(e.getString("from"))];
      // The node-count cap ends a cycle: two documents needing each other climb only until the
      // next step would exceed it.
      if (need > at && need <= static_cast<int>(nodes.size())) {
        at = need;
        changed = true;
      }
    }
    if (!changed) break;
  }
  std::map<int, int> rows;
  struct Place {
    int x, y;
  };
  std::map<std::string, Place> place;
  int width = 0, height = 0;
  for (const json::Value& n : nodes) {
    std::string id(n.getString("id"));
    int c = column[id];
    int r = rows[c]++;
    // Column 1, row 2 gives x = 10 + 270 = 280 and y = 10 + 84 = 94; the canvas then reaches at
    // least 500 by 134.
    Place p{kMargin + c * (kBoxWidth + kColumnGap), kMargin + r * (kBoxHeight + kRowGap)};
    place[id] = p;
    width = std::max(width, p.x + kBoxWidth + kMargin);
    height = std::max(height, p.y + kBoxHeight + kMargin);
  }

  std::string out;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"group\" aria-labelledby=\"graph-title\" width=\"" +
         std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
         std::to_string(width) + " " + std::to_string(height) +
         "\"><title id=\"graph-title\">Document graph: prerequisites and relations</title>"
         "<defs><marker id=\"arrow\" viewBox=\"0 0 8 8\" refX=\"8\" refY=\"4\" markerWidth=\"8\" markerHeight=\"8\" "
         "orient=\"auto\"><path d=\"M0,0L8,4L0,8z\" class=\"arrowhead\"/></marker></defs>";
  // Edges are written before the boxes so that the boxes, painted later, sit on top of them.
  for (const json::Value& e : edges) {
    auto from = place.find(std::string(e.getString("from")));
    auto to = place.find(std::string(e.getString("to")));
    // Edges whose ends got no box are not drawn.
    if (from == place.end() || to == place.end()) continue;
    bool prerequisite = e.getString("type") == "prerequisite";
    // A prerequisite arrow runs from what is needed (left) to its reader.
    Place a = prerequisite ? to->second : from->second;
    Place b = prerequisite ? from->second : to->second;
    int x1 = a.x + kBoxWidth, y1 = a.y + kBoxHeight / 2, x2 = b.x, y2 = b.y + kBoxHeight / 2;
    if (a.x == b.x) {  // same column: a loop out to the right
      x1 = a.x + kBoxWidth;
      x2 = b.x + kBoxWidth;
      // Two boxes at x 10 in rows 0 and 2 (y 25 and 109) bulge out to 220 + 30 + 84/8 = 260.
      int bulge = x1 + kColumnGap / 2 + std::abs(y2 - y1) / 8;
      out += "<path class=\"" + std::string(prerequisite ? "edge pre" : "edge rel") + "\" d=\"M" +
             std::to_string(x1) + "," + std::to_string(y1) + " C" + std::to_string(bulge) + "," +
             std::to_string(y1) + " " + std::to_string(bulge) + "," + std::to_string(y2) + " " +
             std::to_string(x2) + "," + std::to_string(y2) + "\" marker-end=\"url(#arrow)\"/>";
      continue;
    }
    if (a.x > b.x) {  // leftwards: leave from the left side, arrive on the right
      x1 = a.x;
      x2 = b.x + kBoxWidth;
    }
    int mid = (x1 + x2) / 2;
    out += "<path class=\"" + std::string(prerequisite ? "edge pre" : "edge rel") + "\" d=\"M" +
           std::to_string(x1) + "," + std::to_string(y1) + " C" + std::to_string(mid) + "," + std::to_string(y1) +
           " " + std::to_string(mid) + "," + std::to_string(y2) + " " + std::to_string(x2) + "," +
           std::to_string(y2) + "\" marker-end=\"url(#arrow)\"/>";
  }
  for (const json::Value& n : nodes) {
    std::string id(n.getString("id"));
    const Place& p = place[id];
    std::string title(n.getString("title"));
    // The tooltip title falls back to the id; the visible label is the id clipped to 30
    // characters.
    out += "<a href=\"" + escape(docHref(id)) + "\"><title>" + escape(title.empty() ? id : title) + " (" +
           escape(id) + ")</title><rect class=\"node\" x=\"" + std::to_string(p.x) + "\" y=\"" +
           std::to_string(p.y) + "\" width=\"" + std::to_string(kBoxWidth) + "\" height=\"" +
           std::to_string(kBoxHeight) + "\" rx=\"4\"/><text x=\"" + std::to_string(p.x + 8) + "\" y=\"" +
           std::to_string(p.y + 19) + "\">" + escape(clip(id, 30)) + "</text></a>";
  }
  out += "</svg>";
  return out;
}

}  // namespace web
