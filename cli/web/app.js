// The page of kelvara serve: a stack editor, views that recompute on every
// edit through the server's JSON API, and the whole state in the address.
"use strict";

var DEFAULT_LAYERS = [
  {material: "vacuum"},
  {material: "nitride", thickness: "0.1", unit: "um"},
  {material: "silica", thickness: "0.1", unit: "um"},
  {material: "silicon", thickness: "725", unit: "um"},
  {material: "silica", thickness: "0.1", unit: "um"},
  {material: "vacuum"}
];

var VIEWS = {
  spectrum: {
    title: "R, T, A against wavelength",
    controls: [
      ["wavelength", "wavelength (µm)", "0.4:20:0.02"], ["angle", "angles (deg)", "0"],
      ["temperature", "temperatures (K)", "300"], ["polarization", "polarizations (mean, p, s)", "mean"],
      ["treatment", "treatment", "auto", ["auto", "coherent", "incoherent", "dll-substrate"]],
      ["show", "curves", "R,T,A"]
    ]
  },
  angle: {
    title: "R, T, A against angle",
    controls: [
      ["wavelength", "wavelength (µm)", "1"], ["angle", "angles (deg)", "0:89:0.5"],
      ["temperature", "temperatures (K)", "300"], ["polarization", "polarizations (mean, p, s)", "mean"],
      ["treatment", "treatment", "auto", ["auto", "coherent", "incoherent", "dll-substrate"]],
      ["show", "curves", "R,T,A"]
    ]
  },
  nk: {
    title: "n and k of each layer's material",
    controls: [
      ["wavelength", "wavelength (µm)", "0.4:20:0.05"], ["temperature", "temperatures (K)", "300"],
      ["layer", "layer (number, or all)", "all"]
    ]
  },
  hemi: {
    title: "hemispherical spectral emittance",
    controls: [
      ["wavelength", "wavelength (µm)", "0.4:20:0.1"], ["temperature", "temperatures (K)", "300,1000"],
      ["treatment", "treatment", "auto", ["auto", "coherent", "incoherent", "dll-substrate"]]
    ]
  },
  emittance: {
    title: "total emittance against temperature",
    controls: [
      ["temperature", "temperatures (K, or C)", "300:1300:100"],
      ["direction", "direction", "hemispherical", ["hemispherical", "angle"]], ["angle", "angle (deg)", "0"],
      ["band", "band LOW:HIGH µm (empty: all)", ""],
      ["beyond", "beyond the data", "exclude", ["exclude", "grey"]]
    ]
  },
  pyrometer: {
    title: "pyrometer reading against true temperature",
    controls: [
      ["band", "band LOW:HIGH µm", "0.9:1.0"], ["emissivity", "emissivity setting", "0.7"],
      ["angle", "angle of view (deg)", "0"], ["temperature", "true temperatures", "600C:1000C:20"],
      ["reading", "reading (true temperature for it)", "950C"],
      ["second_band", "ratio: second band (optional)", ""],
      ["response", "response table (optional CSV: µm, relative)", "", "file"]
    ]
  },
  fit: {
    title: "fit a measured spectrum",
    controls: [
      ["quantity", "quantity", "R", ["R", "T", "A", "emittance", "hemispherical"]],
      ["fit", "fit name=LOW:HIGH (comma list)", "t=0.05:0.5"], ["fix", "fix name=VALUE (comma list)", ""],
      ["angle", "angle (deg)", "0"], ["temperature", "temperature (K)", "300"],
      ["polarization", "polarization", "mean", ["mean", "p", "s"]], ["data", "measured CSV", "", "file"]
    ]
  }
};

var state = {layers: DEFAULT_LAYERS.map(copy), params: {}, view: "spectrum", views: {}};
var uploads = {};                       // name -> {name, text}: uploaded files (not kept in the address)
var inflight = null;                    // AbortController of the request under way
var timer = null;
// When the first edit not yet sent was made (performance.now()), or null: a
// request's "edit to drawn" time starts there. Kept with the request, not in
// a named mark, so that an older request ending late cannot clear it.
var editAt = null;
var last = null;                        // {endpoint, body, response json}
var materials = [];

function copy(o) { return JSON.parse(JSON.stringify(o)); }
function $(id) { return document.getElementById(id); }
function el(tag, attrs, text) {
  var e = document.createElement(tag);
  Object.keys(attrs || {}).forEach(function (k) { e.setAttribute(k, attrs[k]); });
  if (text !== undefined) e.textContent = text;
  return e;
}

// ------------------------------------------------------------ stack rows

var UNITS = {nm: 1e-3, um: 1, mm: 1e3};

function isParameter(text) { return /^\{[A-Za-z_][A-Za-z0-9_]*\}$/.test(text); }

function thicknessUm(layer) {
  var t = (layer.thickness || "").trim();
  if (t === "" || isParameter(t)) return t;
  var v = Number(t);
  if (!isFinite(v)) return t;  // the server says what is wrong
  var um = v * (UNITS[layer.unit || "um"] || 1);
  return String(Number(um.toPrecision(15)));
}

function layerText(layer, index, count) {
  var parts = [layer.material.trim() || "?"];
  var end = index === 0 || index === count - 1;
  var t = thicknessUm(layer);
  if (t !== "" || !end) parts.push(t === "" ? "?" : t);
  if (layer.coherence && layer.coherence !== "auto") parts.push(layer.coherence);
  if (/^doped-silicon$/i.test(layer.material.trim())) {
    if (layer.donors) parts.push("donors=" + layer.donors);
    if (layer.acceptors) parts.push("acceptors=" + layer.acceptors);
  }
  if (layer.extra && layer.extra.trim()) parts.push(layer.extra.trim());
  return parts.join(" ");
}

function stackLine(layers) {
  return layers.map(function (l, i) { return layerText(l, i, layers.length); }).join(" | ");
}

// The one-line form read back into rows (the server checks it).
function parseLine(line) {
  return line.split("|").map(function (segment) {
    var words = segment.trim().split(/\s+/).filter(Boolean);
    var layer = {material: words.shift() || "", thickness: "", unit: "um", coherence: "auto", donors: "",
                 acceptors: "", extra: ""};
    var extra = [];
    words.forEach(function (w) {
      if (layer.thickness === "" && extra.length === 0 && (isParameter(w) || isFinite(Number(w)))) {
        layer.thickness = w;
      } else if (w === "coherent" || w === "incoherent") {
        layer.coherence = w;
      } else if (/^donors=/.test(w)) {
        layer.donors = w.slice(7);
      } else if (/^acceptors=/.test(w)) {
        layer.acceptors = w.slice(10);
      } else {
        extra.push(w);
      }
    });
    layer.extra = extra.join(" ");
    return layer;
  });
}

function stackJson(layers) {
  return {layers: layers.map(function (l, i) {
    var o = {material: l.material.trim()};
    var t = thicknessUm(l);
    if (t !== "") o.thickness = isParameter(t) ? t : Number(t);
    if (l.coherence && l.coherence !== "auto") o.coherence = l.coherence;
    if (/^doped-silicon$/i.test(o.material)) {
      if (l.donors) o.donors = Number(l.donors);
      if (l.acceptors) o.acceptors = Number(l.acceptors);
    }
    (l.extra || "").split(/\s+/).filter(Boolean).forEach(function (kv) {
      var eq = kv.indexOf("=");
      if (eq > 0) {
        var v = kv.slice(eq + 1);
        o[kv.slice(0, eq)] = v.indexOf(",") >= 0 ? v.split(",").map(Number) : (isFinite(Number(v)) ? Number(v) : v);
      }
    });
    return o;
  })};
}

// A number of a JSON stack as a field shows it: 1e+19, not twenty digits.
function numberText(v) {
  if (typeof v !== "number") return String(v);
  var a = Math.abs(v);
  return a !== 0 && (a >= 1e6 || a < 1e-4) ? v.toExponential() : String(v);
}

function layersFromJson(doc) {
  if (!doc || !Array.isArray(doc.layers)) throw new Error("expected {\"layers\": [...]}");
  return doc.layers.map(function (o) {
    var layer = {material: String(o.material || ""), thickness: o.thickness === undefined ? "" : String(o.thickness),
                 unit: "um", coherence: o.coherence || "auto", donors: o.donors === undefined ? "" : numberText(o.donors),
                 acceptors: o.acceptors === undefined ? "" : numberText(o.acceptors), extra: ""};
    var extra = [];
    Object.keys(o).forEach(function (k) {
      if (["material", "thickness", "coherence", "donors", "acceptors", "label"].indexOf(k) >= 0) return;
      var v = o[k];
      extra.push(k + "=" + (Array.isArray(v) ? v.map(numberText).join(",") : numberText(v)));
    });
    layer.extra = extra.join(" ");
    return layer;
  });
}

function parameterNames(layers) {
  var names = [];
  stackLine(layers).replace(/\{([A-Za-z_][A-Za-z0-9_]*)\}/g, function (m, name) {
    if (names.indexOf(name) < 0) names.push(name);
  });
  return names;
}

// The stack with every parameter at its value (the views other than fit).
function concreteLine() {
  var line = stackLine(state.layers);
  return line.replace(/\{([A-Za-z_][A-Za-z0-9_]*)\}/g, function (m, name) {
    var v = state.params[name];
    return v === undefined || v === "" ? m : v;
  });
}

function renderLayers() {
  var body = document.querySelector("#layers tbody");
  body.innerHTML = "";
  var n = state.layers.length;
  state.layers.forEach(function (layer, i) {
    var end = i === 0 || i === n - 1;
    var tr = el("tr", {"class": end ? "end" : "inner", "data-index": i});
    tr.appendChild(el("td", {}, i === 0 ? "incidence" : i === n - 1 ? "exit" : String(i)));
    var td = el("td");
    var m = el("input", {"class": "material", list: "material-names", value: layer.material,
                         "aria-label": "material of layer " + i});
    m.addEventListener("input", function () { layer.material = m.value; edited(false); renderDoping(tr, layer); });
    td.appendChild(m);
    td.appendChild(el("div", {"class": "row-error"}));
    tr.appendChild(td);
    td = el("td");
    if (!end || layer.thickness) {
      var t = el("input", {"class": "thickness", value: layer.thickness || "", "aria-label": "thickness of layer " + i});
      t.addEventListener("input", function () { layer.thickness = t.value; edited(); });
      var u = el("select", {"class": "unit", "aria-label": "unit"});
      ["nm", "um", "mm"].forEach(function (name) {
        var o = el("option", {value: name}, name === "um" ? "µm" : name);
        if ((layer.unit || "um") === name) o.selected = true;
        u.appendChild(o);
      });
      u.addEventListener("change", function () { layer.unit = u.value; edited(); });
      td.appendChild(t);
      td.appendChild(u);
    }
    tr.appendChild(td);
    td = el("td");
    if (!end) {
      var c = el("select", {"class": "coherence", "aria-label": "coherence of layer " + i});
      ["auto", "coherent", "incoherent"].forEach(function (name) {
        var o = el("option", {value: name}, name);
        if ((layer.coherence || "auto") === name) o.selected = true;
        c.appendChild(o);
      });
      c.addEventListener("change", function () { layer.coherence = c.value; edited(); });
      td.appendChild(c);
    }
    tr.appendChild(td);
    td = el("td", {"class": "doping-cell"});
    tr.appendChild(td);
    renderDoping(tr, layer);
    td = el("td");
    [["↑", -1], ["↓", 1]].forEach(function (mv) {
      if (end || i + mv[1] <= 0 || i + mv[1] >= n - 1) return;
      var b = el("button", {type: "button", title: "move", "class": "move"}, mv[0]);
      b.addEventListener("click", function () {
        var other = state.layers[i + mv[1]];
        state.layers[i + mv[1]] = layer;
        state.layers[i] = other;
        renderLayers();
        edited();
      });
      td.appendChild(b);
    });
    if (!end) {
      var r = el("button", {type: "button", title: "remove", "class": "remove"}, "×");
      r.addEventListener("click", function () { state.layers.splice(i, 1); renderLayers(); edited(); });
      td.appendChild(r);
    }
    tr.appendChild(td);
    body.appendChild(tr);
  });
  renderParameters();
}

function renderDoping(tr, layer) {
  var td = tr.querySelector(".doping-cell");
  var doped = /^doped-silicon$/i.test((layer.material || "").trim());
  if (td.getAttribute("data-doped") === String(doped) && td.childNodes.length) return;
  td.setAttribute("data-doped", String(doped));
  td.innerHTML = "";
  if (doped) {
    [["donors", "donors cm⁻³"], ["acceptors", "acceptors cm⁻³"]].forEach(function (f) {
      var input = el("input", {"class": "doping " + f[0], placeholder: f[1], value: layer[f[0]] || "",
                               title: f[1]});
      input.addEventListener("input", function () { layer[f[0]] = input.value; edited(); });
      td.appendChild(input);
    });
  }
  var x = el("input", {"class": "extra", placeholder: "key=value", value: layer.extra || "",
                       title: "further fields: n=1.45 k=0 (dispersion), energies, ..."});
  x.addEventListener("input", function () { layer.extra = x.value; edited(); });
  td.appendChild(x);
}

function renderParameters() {
  var box = $("parameters");
  var names = parameterNames(state.layers);
  box.innerHTML = "";
  if (!names.length) return;
  box.appendChild(el("span", {"class": "small"}, "Parameters (their values outside the fit): "));
  names.forEach(function (name) {
    var label = el("label", {}, "{" + name + "} ");
    var input = el("input", {"class": "parameter", "data-name": name, value: state.params[name] || "", size: 6});
    input.addEventListener("input", function () { state.params[name] = input.value; edited(); });
    label.appendChild(input);
    box.appendChild(label);
  });
}

function showStackForms(except) {
  if (except !== "line") $("stack-line").value = stackLine(state.layers);
  if (except !== "json") $("stack-json").value = JSON.stringify(stackJson(state.layers), null, 1);
}

// ------------------------------------------------------------ views

function viewState() {
  var v = state.views[state.view];
  if (!v) {
    v = {};
    VIEWS[state.view].controls.forEach(function (c) { if (c[3] !== "file") v[c[0]] = c[2]; });
    state.views[state.view] = v;
  }
  return v;
}

function renderControls() {
  var form = $("controls");
  form.innerHTML = "";
  var v = viewState();
  document.querySelectorAll("#tabs button").forEach(function (b) {
    b.classList.toggle("active", b.getAttribute("data-view") === state.view);
  });
  VIEWS[state.view].controls.forEach(function (c) {
    var label = el("label", {}, c[1]);
    var input;
    if (c[3] === "file") {
      input = el("input", {type: "file", accept: ".csv,.txt,text/csv", name: c[0]});
      input.addEventListener("change", function () {
        var file = input.files[0];
        if (!file) return;
        var reader = new FileReader();
        reader.onload = function () { uploads[c[0]] = {name: file.name, text: String(reader.result)}; edited(); };
        reader.readAsText(file);
      });
    } else if (Array.isArray(c[3])) {
      input = el("select", {name: c[0]});
      c[3].forEach(function (o) {
        var opt = el("option", {value: o}, o);
        if (v[c[0]] === o) opt.selected = true;
        input.appendChild(opt);
      });
      input.addEventListener("change", function () { v[c[0]] = input.value; edited(); });
    } else {
      input = el("input", {type: "text", name: c[0], value: v[c[0]] === undefined ? c[2] : v[c[0]]});
      input.addEventListener("input", function () { v[c[0]] = input.value; edited(); });
    }
    label.appendChild(input);
    label.appendChild(el("span", {"class": "field-error", "data-field": c[0]}));
    form.appendChild(label);
  });
}

function splitList(text) { return (text || "").split(",").map(function (s) { return s.trim(); }).filter(Boolean); }

// The requests of the current view: [{endpoint, body}], and how to draw them.
function requests() {
  var v = viewState();
  var stack = concreteLine();
  switch (state.view) {
    case "spectrum":
    case "angle": {
      // One request per polarization: their curves overlaid.
      var polarizations = splitList(v.polarization);
      if (!polarizations.length) polarizations = [""];
      return polarizations.map(function (p) {
        return {endpoint: "rta", label: p, body: {stack: stack, wavelength: v.wavelength, angle: v.angle,
                                                   temperature: v.temperature, polarization: p,
                                                   treatment: v.treatment}};
      });
    }
    case "nk": {
      var list = [];
      var seen = {};
      state.layers.forEach(function (l, i) {
        if (v.layer && v.layer !== "all" && String(i) !== v.layer.trim()) return;
        var text = layerText({material: l.material, donors: l.donors, acceptors: l.acceptors, extra: l.extra,
                              thickness: ""}, 0, 1);
        if (seen[text]) return;
        seen[text] = true;
        list.push({endpoint: "nk", label: text, body: {material: text, wavelength: v.wavelength,
                                                        temperature: v.temperature}});
      });
      return list;
    }
    case "hemi":
      return [{endpoint: "hemi", body: {stack: stack, wavelength: v.wavelength, temperature: v.temperature,
                                         treatment: v.treatment}}];
    case "emittance": {
      var b = {stack: stack, temperature: v.temperature, beyond: v.beyond};
      if (v.direction === "hemispherical") b.hemispherical = true; else b.angle = v.angle;
      if (v.band) b.band = v.band;
      return [{endpoint: "emittance", body: b}];
    }
    case "pyrometer": {
      var p = {stack: stack, band: v.band, emissivity: v.emissivity, angle: v.angle};
      if (v.second_band) p.second_band = v.second_band;
      if (uploads.response) {
        p.response = uploads.response.text;
        p.response_name = uploads.response.name;
      }
      var forward = copy(p), inverse = copy(p);
      forward.temperature = v.temperature;
      inverse.reading = v.reading;
      return [{endpoint: "pyrometer", body: forward}, {endpoint: "pyrometer", body: inverse, aside: true}];
    }
    case "fit": {
      var params = {};
      Object.keys(state.params).forEach(function (k) { params[k] = state.params[k]; });
      var measured = uploads.data || {name: "", text: ""};
      var f = {stack: stackLine(state.layers), data: measured.text, data_name: measured.name || "data",
               fit: splitList(v.fit), fix: splitList(v.fix), quantity: v.quantity, angle: v.angle,
               temperature: v.temperature, polarization: v.polarization, curve: true};
      return [{endpoint: "fit", body: f}];
    }
  }
  return [];
}

function setStatus(text) { $("status").textContent = text; }

function clearErrors() {
  document.querySelectorAll(".field-error, .row-error").forEach(function (e) { e.textContent = ""; });
  $("stack-error").textContent = "";
}

// An error of the API shown next to its field: a layer's material (with its
// "did you mean" as a button), a control of the view, or the stack.
function showError(error) {
  var message = error.error || String(error);
  var field = error.field || "stack";
  var layer = error.layer;
  if (field === "stack" && layer !== undefined) {
    var row = document.querySelector('#layers tr[data-index="' + layer + '"] .row-error');
    if (row) {
      row.textContent = message;
      var hint = /did you mean "([^"]+)"/.exec(message);
      if (hint) {
        var b = el("button", {type: "button", "class": "suggestion"}, "use " + hint[1]);
        b.addEventListener("click", function () {
          state.layers[layer].material = hint[1];
          renderLayers();
          edited();
        });
        row.appendChild(document.createTextNode(" "));
        row.appendChild(b);
      }
      return;
    }
  }
  var target = document.querySelector('#controls .field-error[data-field="' + field + '"]');
  if (!target && field === "material") {
    target = $("stack-error");
  }
  (target || $("stack-error")).textContent = message;
}

function post(endpoint, body, signal) {
  return fetch("api/" + endpoint, {method: "POST", headers: {"Content-Type": "application/json"},
                                   body: JSON.stringify(body), signal: signal})
      .then(function (r) {
        var csv = body.format === "csv";
        return (csv && r.ok ? r.text() : r.json()).then(function (data) {
          if (!r.ok) throw data;
          return data;
        });
      });
}

// Schedules a recompute; a newer edit aborts the request under way (the
// server then stops its work).
function edited(rerender, typedIn) {
  if (editAt === null) editAt = performance.now();
  showStackForms(typedIn);
  if (rerender !== false) renderParameters();
  saveAddress();
  clearTimeout(timer);
  timer = setTimeout(function () { timer = null; recompute(); }, 120);
}

function recompute() {
  if (inflight) inflight.abort();
  var controller = new AbortController();
  inflight = controller;
  var editedAt = editAt;
  editAt = null;
  var list = requests();
  if (state.view === "fit" && !uploads.data) {
    clearErrors();
    $("plot").innerHTML = "";
    $("result").textContent = "Upload a measured CSV (wavelength µm, value[, sigma]) to fit.";
    return;
  }
  setStatus("computing…");
  var started = performance.now();
  Promise.all(list.map(function (q) { return post(q.endpoint, q.body, controller.signal); }))
      .then(function (results) {
        if (controller !== inflight) return;
        clearErrors();
        last = {list: list, results: results};
        draw(list, results);
        var drawn = performance.now();
        // From the request (after the debounce) and from the edit itself.
        performance.measure("kelvara-compute-and-draw", {start: started, end: drawn});
        if (editedAt !== null) performance.measure("kelvara-edit-to-draw", {start: editedAt, end: drawn});
        setStatus("computed and drawn in " + Math.round(drawn - started) + " ms");
        inflight = null;
      })
      .catch(function (error) {
        if (error && error.name === "AbortError") return;
        if (controller !== inflight) return;
        clearErrors();
        showError(error);
        setStatus("error");
        inflight = null;
      });
}

function columnsBy(data, keys) {
  // Groups the rows of a table by the values of `keys`: [{key: {..}, rows: [i]}]
  var groups = [], index = {};
  var n = data[Object.keys(data)[0]].length;
  for (var i = 0; i < n; ++i) {
    var key = keys.map(function (k) { return data[k][i]; }).join("|");
    if (!(key in index)) {
      index[key] = groups.length;
      var k = {};
      keys.forEach(function (name) { k[name] = data[name][i]; });
      groups.push({key: k, rows: []});
    }
    groups[index[key]].rows.push(i);
  }
  return groups;
}

function pick(data, name, rows) { return rows.map(function (i) { return data[name][i]; }); }

function showWarnings(results) {
  var ul = $("warnings");
  ul.innerHTML = "";
  var seen = {};
  results.forEach(function (r) {
    (r.warnings || []).forEach(function (w) {
      if (seen[w]) return;
      seen[w] = true;
      ul.appendChild(el("li", {}, w));
    });
  });
}

function draw(list, results) {
  var v = viewState();
  var series = [], figure = {};
  $("result").innerHTML = "";
  showWarnings(results);
  if (state.view === "spectrum" || state.view === "angle") {
    var show = splitList(v.show).filter(function (q) { return ["R", "T", "A"].indexOf(q) >= 0; });
    var byAngle = state.view === "angle";
    results.forEach(function (r) {
      var d = r.data;
      var groups = columnsBy(d, byAngle ? ["wavelength_um", "temperature_K"] : ["angle_deg", "temperature_K"]);
      groups.forEach(function (g) {
        show.forEach(function (q) {
          var label = q + (byAngle ? " " + g.key.wavelength_um + " µm" : " " + g.key.angle_deg + "°") + " " +
              g.key.temperature_K + " K" + (results.length > 1 ? " " + r.polarization : "");
          series.push({name: label, x: pick(d, byAngle ? "angle_deg" : "wavelength_um", g.rows),
                       y: pick(d, q, g.rows)});
        });
      });
    });
    figure = {xlabel: byAngle ? "angle of incidence (deg)" : "wavelength (µm)", ylabel: "R, T, A", yzero: true,
            title: results[0].stack_line + " (" + results[0].treatment +
                   (results.length > 1 ? "" : ", " + results[0].polarization) + ")"};
  } else if (state.view === "nk") {
    results.forEach(function (r, k) {
      var groups = columnsBy(r.data, ["temperature_K"]);
      groups.forEach(function (g) {
        series.push({name: "n " + list[k].label + " " + g.key.temperature_K + " K", x: pick(r.data, "wavelength_um", g.rows),
                     y: pick(r.data, "n", g.rows)});
        series.push({name: "k " + list[k].label + " " + g.key.temperature_K + " K", x: pick(r.data, "wavelength_um", g.rows),
                     y: pick(r.data, "k", g.rows)});
      });
    });
    figure = {xlabel: "wavelength (µm)", ylabel: "n, k", yzero: true};
  } else if (state.view === "hemi") {
    var h = results[0].data;
    columnsBy(h, ["temperature_K"]).forEach(function (g) {
      series.push({name: "emittance " + g.key.temperature_K + " K", x: pick(h, "wavelength_um", g.rows),
                   y: pick(h, "absorptance", g.rows)});
    });
    figure = {xlabel: "wavelength (µm)", ylabel: "hemispherical spectral emittance", yzero: true,
            title: results[0].stack_line};
  } else if (state.view === "emittance") {
    var e = results[0].data;
    var name = e.emittance ? "emittance" : "absorptance";
    series.push({name: name, x: e.temperature_K, y: e[name]});
    figure = {xlabel: "temperature (K)", ylabel: "total emittance (" + results[0].direction + ")", yzero: true,
            title: results[0].stack_line};
    resultTable(["temperature_K", name, "covered_fraction"], e, 12);
  } else if (state.view === "pyrometer") {
    var p = results[0].data;
    series.push({name: "reading", x: p.true_temperature_C, y: p.reading_C});
    series.push({name: "true temperature", x: p.true_temperature_C, y: p.true_temperature_C, color: "#aaa"});
    figure = {xlabel: "true temperature (°C)", ylabel: "pyrometer reading (°C)",
            title: "band " + results[0].band + ", emissivity setting " + (results[0].emissivity || "")};
    var q = results[1].data;
    var box = $("result");
    for (var i = 0; i < q.reading_C.length; ++i) {
      var line = el("div", {"class": "big inverse"});
      line.textContent = "reading " + q.reading_C[i] + " °C → true temperature " +
          q.true_temperature_C[i].toFixed(2) + " °C (" + q.true_temperature_K[i].toFixed(2) + " K); error of the reading " +
          (q.reading_C[i] - q.true_temperature_C[i]).toFixed(2) + " K";
      box.appendChild(line);
    }
  } else if (state.view === "fit") {
    var f = results[0];
    var c = f.curve;
    series.push({name: "measured", x: c.wavelength_um, y: c.measured, dots: true});
    series.push({name: "fitted", x: c.wavelength_um, y: c.fitted});
    series.push({name: "residual", x: c.wavelength_um, y: c.residual, color: "#999"});
    figure = {xlabel: "wavelength (µm)", ylabel: f.quantity, title: f.stack_line + "  (" + f.status + ")"};
    fitTable(f);
  }
  figure.series = series;
  KelvaraPlot.draw($("plot"), figure);
}

function resultTable(names, data, max) {
  var table = el("table");
  var head = el("tr");
  names.forEach(function (n) { head.appendChild(el("th", {}, n)); });
  table.appendChild(head);
  var n = data[names[0]].length;
  var step = Math.max(1, Math.ceil(n / max));
  for (var i = 0; i < n; i += step) {
    var tr = el("tr");
    names.forEach(function (name) {
      var x = data[name][i];
      tr.appendChild(el("td", {}, x === null ? "" : Number(x).toPrecision(5)));
    });
    table.appendChild(tr);
  }
  $("result").appendChild(table);
}

function fitTable(f) {
  var table = el("table", {id: "fit-parameters"});
  var head = el("tr");
  ["parameter", "value", "± error", "low", "high"].concat(f.names).forEach(function (n) {
    head.appendChild(el("th", {}, n));
  });
  table.appendChild(head);
  f.names.forEach(function (name, a) {
    var p = f.parameters[name];
    var tr = el("tr", {"data-name": name});
    [name, p.value.toPrecision(6), p.error === null ? "" : Number(p.error).toPrecision(3),
     p.low === null ? "" : p.low, p.high === null ? "" : p.high].forEach(function (x, k) {
      tr.appendChild(el("td", {"class": ["name", "value", "err", "low", "high"][k]}, String(x)));
    });
    f.correlation[a].forEach(function (r) { tr.appendChild(el("td", {}, r === null ? "" : Number(r).toFixed(3))); });
    table.appendChild(tr);
  });
  $("result").appendChild(table);
  $("result").appendChild(el("div", {"class": "small"}, "χ² " + Number(f.chi2).toPrecision(4) + ", reduced χ² " +
      Number(f.reduced_chi2).toPrecision(4) + ", rms residual " + Number(f.rms_residual).toPrecision(3) + ", " +
      f.evaluations + " evaluations"));
}

// ------------------------------------------------------------ out

function downloadCsv() {
  var list = requests();
  if (!list.length) return;
  var q = list[0];
  var body = copy(q.body);
  body.format = "csv";
  post(q.endpoint, body).then(function (text) {
    KelvaraPlot.save(new Blob([text], {type: "text/csv"}), "kelvara-" + state.view + ".csv");
  }).catch(showError);
}

function saveAddress() {
  var saved = {layers: state.layers, params: state.params, view: state.view, views: state.views};
  history.replaceState(null, "", "#" + encodeURIComponent(JSON.stringify(saved)));
}

function loadAddress() {
  if (location.hash.length < 2) return;
  try {
    var saved = JSON.parse(decodeURIComponent(location.hash.slice(1)));
    if (Array.isArray(saved.layers) && saved.layers.length >= 2) state.layers = saved.layers;
    state.params = saved.params || {};
    if (VIEWS[saved.view]) state.view = saved.view;
    state.views = saved.views || {};
  } catch (e) {
    setStatus("the address holds no page state");
  }
}

// ------------------------------------------------------------ start

function start() {
  loadAddress();
  renderLayers();
  renderControls();
  showStackForms();
  $("add-layer").addEventListener("click", function () {
    state.layers.splice(state.layers.length - 1, 0, {material: "silica", thickness: "0.1", unit: "um",
                                                      coherence: "auto"});
    renderLayers();
    edited();
  });
  $("stack-line").addEventListener("input", function () {
    state.layers = parseLine($("stack-line").value);
    renderLayers();
    edited(false, "line");
  });
  $("stack-json").addEventListener("input", function () {
    try {
      state.layers = layersFromJson(JSON.parse($("stack-json").value));
    } catch (e) {
      $("stack-error").textContent = "JSON: " + e.message;
      return;
    }
    renderLayers();
    edited(false, "json");
  });
  document.querySelectorAll("#tabs button").forEach(function (b) {
    b.addEventListener("click", function () {
      state.view = b.getAttribute("data-view");
      renderControls();
      edited();
    });
  });
  $("controls").addEventListener("submit", function (e) { e.preventDefault(); });
  $("download-csv").addEventListener("click", downloadCsv);
  $("download-svg").addEventListener("click", function () {
    var svg = document.querySelector("#plot svg");
    if (svg) KelvaraPlot.saveSvg(svg, "kelvara-" + state.view + ".svg");
  });
  $("download-png").addEventListener("click", function () {
    var svg = document.querySelector("#plot svg");
    if (svg) KelvaraPlot.savePng(svg, "kelvara-" + state.view + ".png");
  });
  $("copy-link").addEventListener("click", function () {
    saveAddress();
    if (navigator.clipboard) navigator.clipboard.writeText(location.href);
    setStatus("the address holds the whole page");
  });
  fetch("api/materials").then(function (r) { return r.json(); }).then(function (rows) {
    materials = rows;
    var list = $("material-names");
    var names = {};
    ["vacuum", "silicon", "silica", "nitride", "doped-silicon", "dispersion"].forEach(function (n) { names[n] = 1; });
    rows.forEach(function (r) {
      names[r.name] = 1;
      if (r.material) names[r.material] = 1;
    });
    Object.keys(names).sort().forEach(function (n) { list.appendChild(el("option", {value: n})); });
  });
  fetch("api/examples").then(function (r) { return r.json(); }).then(function (examples) {
    var select = $("preset");
    examples.forEach(function (e, i) {
      select.appendChild(el("option", {value: String(i)}, e.name + (e.stack.name ? ": " + e.stack.name : "")));
    });
    select.addEventListener("change", function () {
      if (select.value === "") return;
      state.layers = layersFromJson(examples[+select.value].stack);
      renderLayers();
      edited();
    });
  });
  editAt = performance.now();
  recompute();
}

start();
