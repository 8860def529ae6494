// Line plots drawn as SVG with d3 (v3, Debian's libjs-d3), and their export
// as SVG and PNG files.
"use strict";

var KelvaraPlot = (function () {
  var colors = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f",
                "#bcbd22", "#17becf"];

  // figure: what to draw: {xlabel, ylabel, series: [{name, x: [], y: [], dots: bool}], width, height, title}
  // Points whose y is null or not finite break the line. The svg carries the
  // number of points drawn as data-points.
  function draw(container, figure) {
    var width = figure.width || 760, height = figure.height || 420;
    var margin = {top: 24, right: 170, bottom: 44, left: 64};
    var w = width - margin.left - margin.right, h = height - margin.top - margin.bottom;
    d3.select(container).selectAll("*").remove();
    var svg = d3.select(container).append("svg")
        .attr("xmlns", "http://www.w3.org/2000/svg")
        .attr("width", width).attr("height", height)
        .attr("viewBox", "0 0 " + width + " " + height);
    svg.append("rect").attr("width", width).attr("height", height).attr("fill", "#fff");
    var g = svg.append("g").attr("transform", "translate(" + margin.left + "," + margin.top + ")");
    var xs = [], ys = [], total = 0;
    figure.series.forEach(function (s) {
      for (var i = 0; i < s.x.length; ++i) {
        if (isFinite(s.x[i]) && s.y[i] !== null && isFinite(s.y[i])) { xs.push(s.x[i]); ys.push(s.y[i]); }
      }
      total += s.x.length;
    });
    var xe = xs.length ? d3.extent(xs) : [0, 1], ye = ys.length ? d3.extent(ys) : [0, 1];
    if (xe[0] === xe[1]) { xe = [xe[0] - 1, xe[1] + 1]; }
    if (figure.yzero && ye[0] > 0) { ye[0] = 0; }
    if (ye[0] === ye[1]) { ye = [ye[0] - (Math.abs(ye[0]) || 1) * 0.1, ye[1] + (Math.abs(ye[1]) || 1) * 0.1]; }
    var x = d3.scale.linear().domain(xe).range([0, w]);
    var y = d3.scale.linear().domain(ye).range([h, 0]).nice();
    g.append("g").attr("class", "grid").call(d3.svg.axis().scale(y).orient("left").tickSize(-w).tickFormat(""))
        .selectAll("path").attr("stroke", "none").attr("fill", "none");
    g.append("g").attr("class", "axis").attr("transform", "translate(0," + h + ")")
        .call(d3.svg.axis().scale(x).orient("bottom").ticks(8));
    g.append("g").attr("class", "axis").call(d3.svg.axis().scale(y).orient("left").ticks(8));
    // Inline styles too, so that an exported SVG looks the same without the page's CSS.
    g.selectAll(".axis path, .axis line").attr("fill", "none").attr("stroke", "#333");
    g.selectAll(".grid line").attr("stroke", "#e5e5e5");
    g.selectAll("text").attr("font-family", "sans-serif").attr("font-size", 11);
    g.append("text").attr("x", w / 2).attr("y", h + 36).attr("text-anchor", "middle")
        .attr("font-family", "sans-serif").attr("font-size", 12).text(figure.xlabel);
    g.append("text").attr("transform", "rotate(-90)").attr("x", -h / 2).attr("y", -48).attr("text-anchor", "middle")
        .attr("font-family", "sans-serif").attr("font-size", 12).text(figure.ylabel);
    if (figure.title) {
      g.append("text").attr("x", 0).attr("y", -8).attr("font-family", "sans-serif").attr("font-size", 12)
          .text(figure.title);
    }
    var line = d3.svg.line()
        .defined(function (d) { return d[1] !== null && isFinite(d[1]); })
        .x(function (d) { return x(d[0]); }).y(function (d) { return y(d[1]); });
    figure.series.forEach(function (s, k) {
      var color = s.color || colors[k % colors.length];
      var data = s.x.map(function (v, i) { return [v, s.y[i]]; });
      if (s.dots) {
        g.append("g").attr("class", "dots").selectAll("circle")
            .data(data.filter(function (d) { return d[1] !== null && isFinite(d[1]); }))
            .enter().append("circle").attr("r", 2).attr("fill", color)
            .attr("cx", function (d) { return x(d[0]); }).attr("cy", function (d) { return y(d[1]); });
      } else {
        g.append("path").attr("class", "line").attr("d", line(data)).attr("fill", "none")
            .attr("stroke", color).attr("stroke-width", 1.5);
      }
      var ly = 4 + k * 16;
      g.append("line").attr("x1", w + 12).attr("x2", w + 32).attr("y1", ly).attr("y2", ly)
          .attr("stroke", color).attr("stroke-width", 2);
      g.append("text").attr("x", w + 36).attr("y", ly + 4).attr("font-family", "sans-serif").attr("font-size", 11)
          .text(s.name);
    });
    svg.attr("data-points", total).attr("data-series", figure.series.length);
    return svg.node();
  }

  function svgText(svg) {
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + new XMLSerializer().serializeToString(svg);
  }

  function save(blob, name) {
    var a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    setTimeout(function () { URL.revokeObjectURL(a.href); a.remove(); }, 1000);
  }

  function saveSvg(svg, name) {
    save(new Blob([svgText(svg)], {type: "image/svg+xml"}), name);
  }

  // The SVG drawn on a canvas at twice its size.
  function savePng(svg, name) {
    var image = new Image();
    var width = +svg.getAttribute("width"), height = +svg.getAttribute("height");
    image.onload = function () {
      var canvas = document.createElement("canvas");
      canvas.width = 2 * width;
      canvas.height = 2 * height;
      var context = canvas.getContext("2d");
      context.scale(2, 2);
      context.drawImage(image, 0, 0);
      canvas.toBlob(function (blob) { save(blob, name); }, "image/png");
    };
    image.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svgText(svg));
  }

  return {draw: draw, save: save, saveSvg: saveSvg, savePng: savePng};
})();
