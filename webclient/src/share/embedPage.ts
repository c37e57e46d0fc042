// The stand-alone stream embed page: plays the outside stream its query names, full-window.
import { buildConfig } from '../core/config';
import { NOT_FOUND, planEmbed } from './embed';

function show(): void {
  const plan = planEmbed(location.search, location.hostname, buildConfig().siteDomains);
  if (!plan) {
    const p = document.createElement('p');
    p.className = 'missing';
    p.textContent = NOT_FOUND;
    document.body.append(p);
    return;
  }
  if (plan.documentTitle) document.title = plan.documentTitle;
  const frame = document.createElement('iframe');
  frame.src = plan.src;
  frame.title = plan.frameTitle;
  frame.allow = 'autoplay; encrypted-media; fullscreen; picture-in-picture';
  frame.allowFullscreen = true;
  frame.referrerPolicy = 'strict-origin-when-cross-origin';
  const link = document.createElement('a');
  link.className = 'open';
  link.href = plan.openUrl;
  link.target = '_blank';
  link.rel = 'noopener noreferrer';
  link.textContent = plan.openLabel;
  document.body.append(frame, link);
}

show();
