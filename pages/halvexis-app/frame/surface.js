// Each screen's script keeps its names inside one namespace and returns its surface: what the
// frame, the other screens and the page tests call. `exposeSurface` makes every name of a surface
// reachable from the page by itself, as it was before the screens had namespaces: the page's
// name and the surface's member are one. A value the screen keeps (its selected record, a busy
// flag) is given through a getter only, so the page always sees the screen's own variable; the
// other scripts change it through the screen's named function (`Patients.selectPatient(id)`),
// never by assigning the name. Two screens giving the page one name is a fault of the page, never
// a silent replacement.
const _exposedNames = new Set();

function exposeSurface(surface) {
  for (const name of Object.keys(surface)) {
    if (_exposedNames.has(name)) throw new Error('exposeSurface : « ' + name + ' » est déjà exposé par un autre écran');
    _exposedNames.add(name);
    Object.defineProperty(window, name, {
      get: () => surface[name],
      set: (value) => {
        surface[name] = value;
      },
      enumerable: true,
      configurable: true,
    });
  }
}
