import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@fontsource/poppins/300.css';
import '@fontsource/poppins/400.css';
import '@fontsource/poppins/500.css';
import '@fontsource/poppins/600.css';
import './styles.css';
import PanelRoot from './app/PanelRoot.jsx';

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <PanelRoot />
  </StrictMode>,
);

// The document stays invisible until the first frame has been painted.
requestAnimationFrame(() => {
  document.documentElement.style.visibility = 'visible';
});
