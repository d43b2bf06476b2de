// Shared by the data panel's page tests.

export async function showPanel(page, key) {
  await page.click('#gearBtn');
  await page.click(`.set-nav-item[data-set="${key}"]`);
}

// Counts the commands the page sends; a command named in hold waits until released.
export async function watchCommands(page) {
  const sent = [];
  const holds = new Map();
  await page.route('**/_shell/invoke', async (route) => {
    const { cmd, plugin } = JSON.parse(route.request().postData());
    sent.push(plugin ? plugin + ':' + cmd : cmd);
    const hold = holds.get(cmd);
    if (hold) await hold.promise;
    return route.continue();
  });
  return {
    sent,
    hold(cmd) {
      let release;
      const promise = new Promise((r) => (release = r));
      holds.set(cmd, { promise });
      return () => {
        holds.delete(cmd);
        release();
      };
    },
  };
}
