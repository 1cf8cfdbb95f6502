// The part of the runtime's globals that is best said in JavaScript. The
// runtime (platform/runtime/host_globals.cpp) evaluates this file as
// runtime://prelude before the bundle, gets the one function expression
// below and calls it once, with the global object and its two native hooks
// (console output, error reports). The function sets up the globals and
// returns what the runtime calls later, so that neither its hooks nor the
// runtime's are reachable from the bundle: nothing of them is left on the
// global object. It captures every built-in it relies on before the bundle
// can replace one, keeps its own lists and tables without prototypes, and
// never sets a property of an object whose prototype chain the bundle can
// reach, so that no setter or frozen prototype changes what it does.
//
// The build compiles this file into the runtime as it stands
// (cmake/embed_text.cmake): the line numbers of an error in it are this
// file's.
(function (global, nativeConsole, reportError) {
  'use strict';
  var FunctionCall = Function.prototype.call;
  var uncurry = Function.prototype.bind.bind(FunctionCall);
  var call = uncurry(FunctionCall);
  var ObjectProto = Object.prototype, ArrayProto = Array.prototype;
  var create = Object.create, defineProperty = Object.defineProperty, freeze = Object.freeze;
  var keysOf = Object.keys, namesOf = Object.getOwnPropertyNames;
  var setPrototypeOf = Object.setPrototypeOf;
  var hasOwn = uncurry(ObjectProto.hasOwnProperty);
  var objectTag = uncurry(ObjectProto.toString);
  var isArray = Array.isArray;
  var arrayPush = uncurry(ArrayProto.push), arraySlice = uncurry(ArrayProto.slice);
  var arrayIndexOf = uncurry(ArrayProto.indexOf), arraySplice = uncurry(ArrayProto.splice);
  var arrayJoin = uncurry(ArrayProto.join);
  var StringOf = String, parseIntOf = parseInt, parseFloatOf = parseFloat;
  var strSlice = uncurry(String.prototype.slice), strIndexOf = uncurry(String.prototype.indexOf);
  var strSplit = uncurry(String.prototype.split), charAt = uncurry(String.prototype.charAt);
  var numberValueOf = uncurry(Number.prototype.valueOf);
  var stringValueOf = uncurry(String.prototype.valueOf);
  var booleanValueOf = uncurry(Boolean.prototype.valueOf);
  var stringify = JSON.stringify;
  var MapOf = Map, mapGet = uncurry(Map.prototype.get), mapSet = uncurry(Map.prototype.set);
  var mapHas = uncurry(Map.prototype.has);
  var ErrorOf = Error, TypeErrorOf = TypeError;
  var now = Date.now;
  var then = uncurry(Promise.prototype.then);
  // A settled promise whose reactions run as microtasks; its own undefined
  // `constructor` makes then() use the engine's Promise whatever the bundle
  // does to Promise.prototype.constructor or Symbol.species.
  var resolved = Promise.resolve();
  defineProperty(resolved, 'constructor', { value: undefined });

  // A list that no element of a prototype shows through and no setter of
  // one intercepts.
  function list() { var a = []; setPrototypeOf(a, null); return a; }
  function table() { return create(null); }
  function define(object, name, value, enumerable) {
    defineProperty(object, name, { value: value, enumerable: enumerable, writable: true, configurable: true });
  }

  var apps = table();
  var registry = freeze({
    registerApplication: function registerApplication(name, run) {
      if (typeof run !== 'function') throw new TypeErrorOf('AppRegistry.registerApplication: run must be a function');
      apps[StringOf(name)] = run;
    },
    getApplication: function getApplication(name) { return apps[StringOf(name)]; }
  });
  define(global, 'AppRegistry', registry, true);

  var listeners = table();
  function removeListener(name, fn) {
    var l = listeners[name];
    if (!l) return;
    var i = arrayIndexOf(l, fn);
    if (i >= 0) arraySplice(l, i, 1);
  }
  define(global, 'NativeEvents', freeze({
    addListener: function addListener(name, fn) {
      if (typeof fn !== 'function') throw new TypeErrorOf('NativeEvents.addListener: listener must be a function');
      var l = listeners[name];
      if (!l) { l = list(); listeners[name] = l; }
      arrayPush(l, fn);
      return freeze({ remove: function remove() { removeListener(name, fn); } });
    },
    removeListener: removeListener,
    listenerCount: function listenerCount(name) { var l = listeners[name]; return l ? l.length : 0; }
  }), true);

  var modules = {};
  define(global, 'NativeModules', modules, true);

  define(global, 'queueMicrotask', function queueMicrotask(callback) {
    if (typeof callback !== 'function') throw new TypeErrorOf('queueMicrotask: callback must be a function');
    then(resolved, function () {
      try { callback(); } catch (e) { reportError(e, 'exception in microtask'); }
    });
  }, true);

  // ---- Console ----
  // Strings as they are, other values as the web's consoles show them,
  // objects as JSON. Nothing a value does makes console throw.
  function text(v) {
    try { return StringOf(v); } catch (e) { return '[' + typeof v + ' that cannot be shown as text]'; }
  }
  function number(n) { return n === 0 && 1 / n < 0 ? '-0' : StringOf(n); }
  function isError(v) {
    try { return objectTag(v) === '[object Error]'; } catch (e) { return false; }
  }
  // Each member on its own: one that cannot be read shows as such, and the
  // others still show. For what JSON cannot show: cycles, BigInts, errors,
  // throwing getters and traps.
  function member(v, key, seen, depth) {
    var m;
    try { m = v[key]; } catch (e) { return '[unreadable: ' + text(e) + ']'; }
    return walk(m, seen, depth + 1);
  }
  function walk(v, seen, depth) {
    try {
      if (v === null) return 'null';
      switch (typeof v) {
        case 'string': return stringify(v);
        case 'number': return number(v);
        case 'bigint': return StringOf(v) + 'n';
        case 'object': break;
        case 'function': return '[Function' + (v.name ? ': ' + text(v.name) : '') + ']';
        default: return text(v);
      }
      if (isError(v)) return text(v);
      if (arrayIndexOf(seen, v) >= 0) return '[Circular]';
      if (depth >= 16) return isArray(v) ? '[Array]' : '[Object]';
      arrayPush(seen, v);
      try {
        var out = '', i;
        if (isArray(v)) {
          var length = v.length, n = length > 100 ? 100 : length;
          for (i = 0; i < n; i++) out += (i ? ',' : '') + member(v, i, seen, depth);
          if (length > n) out += ',... ' + (length - n) + ' more';
          return '[' + out + ']';
        }
        var keys = keysOf(v);
        for (i = 0; i < keys.length && i < 100; i++) {
          out += (i ? ',' : '') + stringify(keys[i]) + ':' + member(v, keys[i], seen, depth);
        }
        if (keys.length > 100) out += ',... ' + (keys.length - 100) + ' more';
        return '{' + out + '}';
      } finally {
        seen.length = seen.length - 1;
      }
    } catch (e) {
      return '[unreadable: ' + text(e) + ']';
    }
  }
  // JSON stops at the walk's bounds, so that a container claiming a
  // billion members (a Proxy can) is read no further than the walk reads
  // it, and leaves to the walk what it would drop or write as null:
  // errors, functions, symbols, undefined.
  var bail = {};
  function bounded() {
    var depths = new MapOf();
    return function (key, v) {
      switch (typeof v) {
        case 'function': case 'symbol': case 'undefined': throw bail;
      }
      if (v !== null && typeof v === 'object') {
        if (isError(v)) throw bail;
        var depth = mapHas(depths, this) ? mapGet(depths, this) + 1 : 0;
        if (depth >= 16 || (isArray(v) ? v.length : keysOf(v).length) > 100) throw bail;
        mapSet(depths, v, depth);
      }
      return v;
    };
  }
  function inspect(v) {
    if (v !== null && typeof v === 'object' && !isError(v)) {
      try { var s = stringify(v, bounded()); if (s !== undefined) return s; } catch (e) {}
    }
    return walk(v, list(), 0);
  }
  function show(v) {
    switch (typeof v) {
      case 'string': return v;
      case 'number': return number(v);
      case 'bigint': return StringOf(v) + 'n';
      case 'object': return v === null ? 'null' : inspect(v);
      default: return text(v);
    }
  }
  function integer(v) {
    if (typeof v === 'symbol') return 'NaN';
    try { return number(parseIntOf(v, 10)); } catch (e) { return 'NaN'; }
  }
  function real(v) {
    if (typeof v === 'symbol') return 'NaN';
    try { return number(parseFloatOf(v)); } catch (e) { return 'NaN'; }
  }
  // The arguments from `from` on, as the web's console formatter writes
  // them: when the first is text and others follow, its %s, %d, %i, %f, %o,
  // %O and %c take the next argument each (%c's CSS is dropped) and %%
  // writes %; the arguments left over follow, joined by blanks.
  function format(args, from) {
    var i = from || 0, n = args.length;
    if (i >= n) return '';
    var first = args[i++], out;
    if (typeof first !== 'string' || i >= n) {
      out = show(first);
    } else {
      out = '';
      var at = 0, pos;
      while ((pos = strIndexOf(first, '%', at)) >= 0 && pos + 1 < first.length) {
        var c = charAt(first, pos + 1);
        out += strSlice(first, at, pos);
        at = pos + 2;
        if (c === '%') { out += '%'; continue; }
        if (i >= n) { out += '%' + c; continue; }
        switch (c) {
          case 's': out += typeof args[i] === 'string' ? args[i] : text(args[i]); i++; break;
          case 'd': case 'i': out += integer(args[i++]); break;
          case 'f': out += real(args[i++]); break;
          case 'o': case 'O': out += inspect(args[i++]); break;
          case 'c': i++; break;
          default: out += '%' + c;
        }
      }
      out += strSlice(first, at);
    }
    for (; i < n; i++) out += ' ' + show(args[i]);
    return out;
  }
  var indent = '';
  // Every line of the text, inside a group, indented.
  function write(level, line) {
    nativeConsole(level, indent === '' ? line : indent + arrayJoin(strSplit(line, '\n'), '\n' + indent));
  }
  function label(args) { return args.length && args[0] !== undefined ? text(args[0]) : 'default'; }
  var console = {};
  function method(name, fn) { define(console, name, fn, true); }
  method('log', function log() { write('log', format(arguments)); });
  method('info', function info() { write('info', format(arguments)); });
  method('warn', function warn() { write('warn', format(arguments)); });
  method('error', function error() { write('error', format(arguments)); });
  method('debug', function debug() { write('debug', format(arguments)); });
  method('dirxml', function dirxml() { write('log', format(arguments)); });
  method('dir', function dir(v) { write('log', show(v)); });
  method('table', function table() { write('log', format(arguments)); });
  method('trace', function trace() {
    var stack = '';
    try { stack = arrayJoin(arraySlice(strSplit(StringOf(new ErrorOf().stack || ''), '\n'), 1), '\n'); } catch (e) {}
    write('debug', 'Trace' + (arguments.length ? ': ' + format(arguments) : '') + (stack ? '\n' + stack : ''));
  });
  method('assert', function assert(condition) {
    if (condition) return;
    write('error', 'Assertion failed' + (arguments.length > 1 ? ': ' + format(arguments, 1) : ''));
  });
  var started = table();
  method('time', function time() {
    var l = label(arguments);
    if (l in started) write('warn', "Timer '" + l + "' already exists");
    else started[l] = now();
  });
  function elapsed(args, end) {
    var l = label(args);
    if (!(l in started)) { write('warn', "Timer '" + l + "' does not exist"); return; }
    write('log', l + ': ' + (now() - started[l]) + ' ms' + (args.length > 1 ? ' ' + format(args, 1) : ''));
    if (end) delete started[l];
  }
  method('timeEnd', function timeEnd() { elapsed(arguments, true); });
  method('timeLog', function timeLog() { elapsed(arguments, false); });
  var counts = table();
  method('count', function count() {
    var l = label(arguments);
    counts[l] = (counts[l] || 0) + 1;
    write('log', l + ': ' + counts[l]);
  });
  method('countReset', function countReset() {
    var l = label(arguments);
    if (l in counts) delete counts[l];
    else write('warn', "Count for '" + l + "' does not exist");
  });
  method('group', function group() {
    if (arguments.length) write('log', format(arguments));
    indent += '  ';
  });
  method('groupCollapsed', console.group);
  method('groupEnd', function groupEnd() { indent = strSlice(indent, 2); });
  // Nothing to wipe in a trace; the groups end.
  method('clear', function clear() { indent = ''; });
  define(global, 'console', console, true);

  // ---- Reading values for native code ----
  // Kinds that JSON cannot write as what they hold, by their tag.
  var noPlainForm = table();
  var kinds = ['Date', 'RegExp', 'Error', 'Map', 'Set', 'WeakMap', 'WeakSet', 'WeakRef',
    'FinalizationRegistry', 'Promise', 'ArrayBuffer', 'SharedArrayBuffer', 'DataView',
    'Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array', 'Int32Array',
    'Uint32Array', 'Float16Array', 'Float32Array', 'Float64Array', 'BigInt64Array',
    'BigUint64Array', 'BigInt', 'Symbol', 'Generator', 'AsyncGenerator', 'Map Iterator',
    'Set Iterator', 'Array Iterator', 'String Iterator', 'RegExp String Iterator'];
  for (var k = 0; k < kinds.length; k++) noPlainForm[kinds[k]] = true;
  function unboxed(valueOf, v) {
    try { return [valueOf(v)]; } catch (e) { return 0; }  // only its tag said so
  }

  return freeze({
    objectPrototype: ObjectProto,
    arrayPrototype: ArrayProto,
    application: function (name) {
      var r = global.AppRegistry;
      if (r === null || (typeof r !== 'object' && typeof r !== 'function') ||
          typeof r.getApplication !== 'function') {
        throw new TypeErrorOf('AppRegistry has no getApplication function');
      }
      return r.getApplication(name);
    },
    registered: function () { return keysOf(apps); },
    emit: function (name, body) {
      var l = listeners[name];
      if (!l) return 0;
      l = arraySlice(l);
      for (var i = 0; i < l.length; i++) {
        var fn = l[i];
        try { fn(body); } catch (e) { reportError(e, 'exception in listener', name); }
      }
      return l.length;
    },
    defineModule: function (name, names, methods, constants) {
      var m = {};
      for (var j = 0; j < names.length; j++) define(m, names[j], methods[j], true);
      if (constants) {
        var keys = keysOf(constants);
        for (var c = 0; c < keys.length; c++) {
          defineProperty(m, keys[c], { value: constants[keys[c]], enumerable: true, writable: false });
        }
      }
      define(modules, name, freeze(m), true);
    },
    // How native code reads an object, as JSON reads it: 0 by its own keys,
    // 1 as an array, 2 a function; [value] what its toJSON gave (unless it
    // is itself what a toJSON gave) or its boxed primitive; a kind's name
    // when it has no plain form.
    classify: function (v, key, replaced) {
      if (isArray(v)) return 1;
      if (typeof v === 'function') return 2;
      if (!replaced) {
        var toJSON = v.toJSON;
        if (typeof toJSON === 'function') return [call(toJSON, v, key)];
      }
      var tag = objectTag(v);
      switch (tag) {
        case '[object Number]': return unboxed(numberValueOf, v);
        case '[object String]': return unboxed(stringValueOf, v);
        case '[object Boolean]': return unboxed(booleanValueOf, v);
      }
      var kind = strSlice(tag, 8, -1);
      return noPlainForm[kind] === true ? kind : 0;
    },
    elementsInherited: function () {
      if (ArrayProto.length !== 0) return true;
      var names = namesOf(ObjectProto);
      for (var i = 0; i < names.length; i++) {
        if (StringOf(names[i] >>> 0) === names[i] && names[i] !== '4294967295') return true;
      }
      return false;
    },
    hasOwn: hasOwn,
    // ToNumber, as the web's timers convert: a BigInt or Symbol throws.
    toNumber: function (v) { return +v; }
  });
})
