// The extension's settings, shared by the background and the popup.
'use strict';

const TARVIK_SETTING_DEFAULTS = Object.freeze({
  enabled: true,
  // Downloads smaller than this many KiB stay with the browser; 0 catches every size.
  minSizeKiB: 0,
  // File name endings, separated by spaces or commas: when any are given only those are caught.
  catchTypes: '',
  // File name endings the browser keeps.
  leaveTypes: '',
  // Sites (host names) whose downloads the browser keeps, with their subdomains.
  leaveSites: '',
});

function tarvikWords(text) {
  return String(text || '')
    .toLowerCase()
    .split(/[\s,;]+/)
    .map((word) => word.replace(/^\*?\./, ''))
    .filter((word) => word.length > 0);
}

function tarvikFileType(name) {
  const base = String(name || '').split(/[/\\]/).pop();
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(dot + 1).toLowerCase() : '';
}

function tarvikUrlFileName(url) {
  try {
    return decodeURIComponent(new URL(url).pathname.split('/').pop() || '');
  } catch {
    return '';
  }
}

function tarvikHostOf(url) {
  try {
    return new URL(url).hostname.toLowerCase();
  } catch {
    return '';
  }
}

function tarvikSiteIsLeft(settings, urls) {
  const sites = tarvikWords(settings.leaveSites);
  return urls.some((url) => {
    const host = tarvikHostOf(url);
    return host !== '' && sites.some((site) => host === site || host.endsWith('.' + site));
  });
}

// Whether a file of this name is one the user wants Tarvik to take.
function tarvikTypeIsCaught(settings, fileName) {
  const type = tarvikFileType(fileName);
  const catchTypes = tarvikWords(settings.catchTypes);
  if (catchTypes.length > 0 && !catchTypes.includes(type)) return false;
  return !tarvikWords(settings.leaveTypes).includes(type);
}
